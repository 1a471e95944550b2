// 5 × 5 medians from sorted window columns: a column's five rows around each
// centre row are sorted once and shared by the five windows holding them, and
// two neighbouring windows merge their four common columns once
// (filters/rank/median5x5_network.h).
#include "core/lanes.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"
#include "filters/rank/median5x5_network.h"
#include "filters/rank/nan_windows.h"

namespace quorvel {

namespace {

// The small loops below are unrolled so that the wire arrays live in
// registers: left as loops, they go through the stack with partial stores
// that the wide loads cannot forward from.

// Rows i − 2 .. i + 2 of column x, NaN read as +Inf, sorted into s[0..4];
// row i is watched for NaN.
template <class T>
QUORVEL_LANE_INLINE void sort_rows(const double* x, index_t i, T* s, NanWatch& nan) {
#pragma GCC unroll 6
  for (int r = 0; r < 5; ++r) s[r] = load<T>(x + i - 2 + r);
  nan.see(s[2]);
#pragma GCC unroll 6
  for (int r = 0; r < 5; ++r) s[r] = nan_as_infinity(s[r]);
  run_network<median5::column_sort>(s);
}

// One sorted column: five arrays, one per rank.
struct SortedColumn {
  double* rank[5];
};

template <class T>
QUORVEL_LANE_INLINE void load_column(const SortedColumn& c, index_t i, T* s) {
#pragma GCC unroll 6
  for (int r = 0; r < 5; ++r) s[r] = load<T>(c.rank[r] + i);
}

template <class T>
QUORVEL_LANE_INLINE void store_column(const SortedColumn& c, index_t i, const T* s) {
#pragma GCC unroll 6
  for (int r = 0; r < 5; ++r) store(c.rank[r] + i, s[r]);
}

template <class T>
QUORVEL_LANE_INLINE T window_median(const T* shared, const T* own) {
  T v[11];
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r) v[r] = shared[median5::shared_ranks[r]];
#pragma GCC unroll 6
  for (int r = 0; r < 5; ++r) v[6 + r] = own[r];
  run_network<median5::final_merge>(v);
  return v[median5::final_median];
}

// The windows centred on columns j and j + 1 at row i: columns j − 2 .. j + 1
// are sorted in `ring`, j + 2 and j + 3 are read and sorted here (and kept).
// With `both` false only the left window is finished and nothing is kept.
template <bool Both, class T>
QUORVEL_LANE_INLINE void finish_windows(const SortedColumn* ring, const double* next, index_t nrow, int j,
                                        double* out, index_t i, NanWatch& nan) {
  T shared[20], own_left[5], own_right[5];
  load_column(ring[(j - 2) % 6], i, own_left);
#pragma GCC unroll 6
  for (int c = 0; c < 3; ++c) load_column(ring[(j - 1 + c) % 6], i, shared + 5 * c);
  sort_rows(next, i, shared + 15, nan);
  if (Both) {
    sort_rows(next + nrow, i, own_right, nan);
    store_column(ring[(j + 2) % 6], i, shared + 15);
    store_column(ring[(j + 3) % 6], i, own_right);
  }
  run_network<median5::shared_merge>(shared);
  store(out + index_t(j) * nrow + i, window_median(shared, own_left));
  if (Both) store(out + index_t(j + 1) * nrow + i, window_median(shared, own_right));
}

template <bool Both, class T>
QUORVEL_LANE_INLINE void finish_columns(const SortedColumn* ring, const double* next, int nrow, int j, double* out,
                                        NanWatch& nan) {
  // A vector of rows at a time, the last group overlapping (the caller makes
  // sure a column has enough centre rows).
  for_each_group(2, nrow - 2, width<T>, [&](int i) QUORVEL_LAMBDA_INLINE {
    finish_windows<Both, T>(ring, next, nrow, j, out, i, nan);
  });
}

// Returns whether the input holds NaN: every column is sorted once, its
// middle rows watched there and its first and last two rows apart. T is the
// vector of rows (v4d or v8d); a column needs as many centre rows.
template <class T>
QUORVEL_LANE_INLINE bool median5x5_shared(MatrixView in, double* out) {
  const int nrow = in.nrow, ncol = in.ncol;
  // Six sorted columns of five arrays.
  const index_t stride = padded_stride(nrow);
  std::vector<double> scratch(std::size_t(30 * stride));
  SortedColumn ring[6];
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 5; ++r) ring[c].rank[r] = &scratch[std::size_t((5 * c + r) * stride)];
  NanWatch nan;
  for (int c = 0; c < ncol; ++c) {
    const double* x = in.data + index_t(c) * nrow;
    for (int r : {0, 1, nrow - 2, nrow - 1}) nan.see(x[r]);
  }
  for (int c = 0; c < 4; ++c) {
    const double* x = in.data + index_t(c) * nrow;
    for_each_group(2, nrow - 2, width<T>, [&](int i) QUORVEL_LAMBDA_INLINE {
      T s[5];
      sort_rows(x, i, s, nan);
      store_column(ring[c], i, s);
    });
  }
  int j = 2;
  for (; j + 1 <= ncol - 3; j += 2)
    finish_columns<true, T>(ring, in.data + index_t(j + 2) * nrow, nrow, j, out, nan);
  if (j <= ncol - 3) finish_columns<false, T>(ring, in.data + index_t(j + 2) * nrow, nrow, j, out, nan);
  return nan.seen();
}

QUORVEL_AVX2_CLONES bool median5x5_four_lanes(MatrixView in, double* out) { return median5x5_shared<v4d>(in, out); }

QUORVEL_AVX512_TARGET bool median5x5_eight_lanes(MatrixView in, double* out) {
  return median5x5_shared<v8d>(in, out);
}

}  // namespace

bool median5x5_filter(MatrixView in, double* out) {
  static const bool eight_lanes = cpu_has_avx512();
  if (eight_lanes && in.nrow - 4 >= 8) return opaque_kernel(median5x5_eight_lanes)(in, out);
  return median5x5_filter_four_lanes(in, out);
}

bool median5x5_filter_four_lanes(MatrixView in, double* out) {
  // Columns shorter than four centre rows take the general network.
  if (in.nrow - 4 >= width<v4d>) return opaque_kernel(median5x5_four_lanes)(in, out);
  pruned_network_filter(in, 5, 12, 12, false, out);
  return holds_nan(in);
}

}  // namespace quorvel
