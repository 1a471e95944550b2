#include "core/lanes.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"

namespace quorvel {

namespace {

template <class T>
QUORVEL_LANE_INLINE T middle_of(T a, T b, T c) {
  return max_of(min_of(a, b), min_of(max_of(a, b), c));
}

// Rows i − 1, i, i + 1 of one column, sorted.
template <class T>
struct SortedTriple {
  T low, mid, high;
};

template <class T>
QUORVEL_LANE_INLINE SortedTriple<T> sorted_rows(const double* x, index_t i, NanWatch& nan) {
  const T raw = load<T>(x + i);
  nan.see(raw);
  const T a = nan_as_infinity(load<T>(x + i - 1)), b = nan_as_infinity(raw), c = nan_as_infinity(load<T>(x + i + 1));
  const T lo = min_of(a, b), hi = max_of(a, b);
  return {min_of(lo, c), max_of(lo, min_of(hi, c)), max_of(hi, c)};
}

// One column's sorted triples for every centre row, kept for the windows
// that hold that column after it.
struct SortedColumn {
  double* low;
  double* mid;
  double* high;
};

template <class T>
QUORVEL_LANE_INLINE SortedTriple<T> load_triple(SortedColumn s, index_t i) {
  return {load<T>(s.low + i), load<T>(s.mid + i), load<T>(s.high + i)};
}

template <class T>
QUORVEL_LANE_INLINE void store_triple(SortedColumn s, index_t i, SortedTriple<T> t) {
  store(s.low + i, t.low);
  store(s.mid + i, t.mid);
  store(s.high + i, t.high);
}

// With each column of a window sorted, the median of the nine is the middle
// of the largest column minimum, the middle column median and the smallest
// column maximum. Two neighbouring windows share their two middle columns,
// so the parts of those three terms that come from them are formed once.
// `first` and `second` hold the sorted columns before the next two, a and b;
// the windows are centred on the columns of `second` and a.
template <class T>
QUORVEL_LANE_INLINE void finish_two_windows(const double* a, const double* b, SortedColumn first,
                                            SortedColumn second, double* left_out, double* right_out, index_t i,
                                            NanWatch& nan) {
  const SortedTriple<T> l = load_triple<T>(first, i), c = load_triple<T>(second, i);
  const SortedTriple<T> x = sorted_rows<T>(a, i, nan), y = sorted_rows<T>(b, i, nan);
  store_triple(first, i, x);
  store_triple(second, i, y);
  const T shared_low = max_of(c.low, x.low), shared_high = min_of(c.high, x.high);
  const T mid_lo = min_of(c.mid, x.mid), mid_hi = max_of(c.mid, x.mid);
  store(left_out + i,
        middle_of(max_of(l.low, shared_low), max_of(mid_lo, min_of(mid_hi, l.mid)), min_of(l.high, shared_high)));
  store(right_out + i,
        middle_of(max_of(shared_low, y.low), max_of(mid_lo, min_of(mid_hi, y.mid)), min_of(shared_high, y.high)));
}

// One window from three input columns, for a last column without a partner.
template <class T>
QUORVEL_LANE_INLINE void finish_one_window(const double* left, index_t nrow, double* dst, index_t i, NanWatch& nan) {
  const SortedTriple<T> l = sorted_rows<T>(left, i, nan), c = sorted_rows<T>(left + nrow, i, nan),
                        r = sorted_rows<T>(left + 2 * nrow, i, nan);
  store(dst + i, middle_of(max_of(max_of(l.low, c.low), r.low), middle_of(l.mid, c.mid, r.mid),
                           min_of(min_of(l.high, c.high), r.high)));
}

// Returns whether the input holds NaN: every row of every column is watched
// as it is read. Wide is the vector of the pair loop (v4d or v8d).
template <class Wide>
QUORVEL_LANE_INLINE bool median3x3_columns(MatrixView in, double* out) {
  const int nrow = in.nrow, ncol = in.ncol;
  // Two sorted columns of three arrays each.
  const index_t stride = padded_stride(nrow);
  std::vector<double> scratch(std::size_t(6 * stride));
  const SortedColumn first = {&scratch[0], &scratch[std::size_t(stride)], &scratch[std::size_t(2 * stride)]};
  const SortedColumn second = {&scratch[std::size_t(3 * stride)], &scratch[std::size_t(4 * stride)],
                               &scratch[std::size_t(5 * stride)]};
  NanWatch nan;
  const double* data = in.data;
  for (int c = 0; c < ncol; ++c) {
    nan.see(data[index_t(c) * nrow]);
    nan.see(data[index_t(c) * nrow + nrow - 1]);
  }
  const index_t last_row = nrow - 1;
  index_t i = 1;
  for (; i + width<v4d> <= last_row; i += width<v4d>) {
    store_triple(first, i, sorted_rows<v4d>(data, i, nan));
    store_triple(second, i, sorted_rows<v4d>(data + nrow, i, nan));
  }
  for (; i < last_row; ++i) {
    store_triple(first, i, sorted_rows<double>(data, i, nan));
    store_triple(second, i, sorted_rows<double>(data + nrow, i, nan));
  }
  // Windows centred on columns j and j + 1 read the sorted columns j − 1 and
  // j and sort columns j + 1 and j + 2, which the next pair reads.
  int j = 1;
  for (; j + 1 < ncol - 1; j += 2) {
    const double *a = data + index_t(j + 1) * nrow, *b = a + nrow;
    double *left_out = out + index_t(j) * nrow, *right_out = left_out + nrow;
    for (i = 1; i + width<Wide> <= last_row; i += width<Wide>)
      finish_two_windows<Wide>(a, b, first, second, left_out, right_out, i, nan);
    for (; i + width<v4d> <= last_row; i += width<v4d>)
      finish_two_windows<v4d>(a, b, first, second, left_out, right_out, i, nan);
    for (; i < last_row; ++i) finish_two_windows<double>(a, b, first, second, left_out, right_out, i, nan);
  }
  if (j < ncol - 1) {
    const double* left = data + index_t(j - 1) * nrow;
    double* dst = out + index_t(j) * nrow;
    for (i = 1; i + width<v4d> <= last_row; i += width<v4d>) finish_one_window<v4d>(left, nrow, dst, i, nan);
    for (; i < last_row; ++i) finish_one_window<double>(left, nrow, dst, i, nan);
  }
  return nan.seen();
}

QUORVEL_AVX512_TARGET bool median3x3_eight_lanes(MatrixView in, double* out) {
  return median3x3_columns<v8d>(in, out);
}

}  // namespace

QUORVEL_AVX2_CLONES bool median3x3_filter_four_lanes(MatrixView in, double* out) {
  return median3x3_columns<v4d>(in, out);
}

bool median3x3_filter(MatrixView in, double* out) {
  static const bool eight_lanes = cpu_has_avx512();
  return eight_lanes ? opaque_kernel(median3x3_eight_lanes)(in, out) : opaque_kernel(median3x3_filter_four_lanes)(in, out);
}

}  // namespace quorvel
