#include "filters/rank_kernels.h"
#include "filters/rank_lanes.h"

namespace quorvel {

namespace {

QUORVEL_LANE_INLINE Lanes min_of(Lanes a, Lanes b) { return lanes_min(a, b); }
QUORVEL_LANE_INLINE Lanes max_of(Lanes a, Lanes b) { return lanes_max(a, b); }
QUORVEL_LANE_INLINE double min_of(double a, double b) { return scalar_min(a, b); }
QUORVEL_LANE_INLINE double max_of(double a, double b) { return scalar_max(a, b); }
QUORVEL_LANE_INLINE Lanes load(const double* p, Lanes*) { return load_lanes(p); }
QUORVEL_LANE_INLINE double load(const double* p, double*) { return *p; }

template <class T>
QUORVEL_LANE_INLINE T middle_of(T a, T b, T c) {
  return max_of(min_of(a, b), min_of(max_of(a, b), c));
}

template <class T>
struct SortedTriple {
  T low, mid, high;
};

// One window column: rows top, top + 1, top + 2.
template <class T>
QUORVEL_LANE_INLINE SortedTriple<T> sorted_column(const double* top) {
  const T a = load(top, static_cast<T*>(nullptr)), b = load(top + 1, static_cast<T*>(nullptr)),
          c = load(top + 2, static_cast<T*>(nullptr));
  const T lo = min_of(a, b), hi = max_of(a, b);
  return {min_of(lo, c), max_of(lo, min_of(hi, c)), max_of(hi, c)};
}

typedef long long LaneFlags __attribute__((vector_size(32)));

QUORVEL_LANE_INLINE LaneFlags nan_flags(Lanes x) { return x != x; }
QUORVEL_LANE_INLINE LaneFlags nan_flags(double x) { return LaneFlags{x != x, 0, 0, 0}; }

// With each column of the window sorted, the median of the nine is the middle
// of: the largest column minimum, the middle column median and the smallest
// column maximum. `corner` is the window's top-left value. NaN among the
// rows of the right column is added to `nan`.
template <class T>
QUORVEL_LANE_INLINE T median_of_nine(const double* corner, index_t nrow, LaneFlags& nan) {
  const SortedTriple<T> a = sorted_column<T>(corner);
  const SortedTriple<T> b = sorted_column<T>(corner + nrow);
  const double* right = corner + 2 * nrow;
  // Rows i − 1 and i + 1 of every centre row i read the whole column.
  nan |= nan_flags(load(right, static_cast<T*>(nullptr))) | nan_flags(load(right + 2, static_cast<T*>(nullptr)));
  const SortedTriple<T> c = sorted_column<T>(right);
  return middle_of(max_of(max_of(a.low, b.low), c.low), middle_of(a.mid, b.mid, c.mid),
                   min_of(min_of(a.high, b.high), c.high));
}

// Returns whether the input holds NaN: the right columns of the windows are
// watched as they are read, the first two columns apart. Cloned kernels stay
// in this file: an ifunc with external linkage would be exported whatever
// the visibility.
QUORVEL_AVX2_CLONES bool median3x3_columns(MatrixView in, double* out) {
  const int nrow = in.nrow;
  LaneFlags nan = {0, 0, 0, 0};
  for (index_t i = 0; i < 2 * index_t(nrow); ++i) nan |= nan_flags(in.data[i]);
  for (int j = 1; j < in.ncol - 1; ++j) {
    // Top-left neighbour of the pixel in row 1 of column j.
    const double* corner = in.data + index_t(j - 1) * nrow;
    double* dst = out + index_t(j) * nrow;
    int i = 1;
    for (; i + lane_count <= nrow - 1; i += lane_count)
      store_lanes(dst + i, median_of_nine<Lanes>(corner + i - 1, nrow, nan));
    for (; i < nrow - 1; ++i) dst[i] = median_of_nine<double>(corner + i - 1, nrow, nan);
  }
  return (nan[0] | nan[1] | nan[2] | nan[3]) != 0;
}

}  // namespace

bool median3x3_filter(MatrixView in, double* out) { return median3x3_columns(in, out); }

}  // namespace quorvel
