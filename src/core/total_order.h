// The order that every order statistic of the library uses: numbers ascending,
// then NaN and NA after every number (R's sort(na.last = TRUE)). R's own
// R_qsort is never given a buffer holding NaN: on such buffers it writes
// outside the range it sorts.
#pragma once

#include "core/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel {

inline bool total_less(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// The element of rank `rank` (0-based) of v[0..n−1] under total_less; v is
// reordered.
inline double select_rank(double* v, std::ptrdiff_t n, std::ptrdiff_t rank) {
  std::nth_element(v, v + rank, v + n, total_less);
  return v[rank];
}

// total_less as a compare-exchange, for one value, four lanes or a pack of
// them (core/lanes.h): a and b become the smaller and the larger.
struct TotalOrder {
  // total_less(b, a).
  static QUORVEL_LANE_INLINE bool swap_mask(double a, double b) { return (b < a) | ((a != a) & (b == b)); }
  static QUORVEL_LANE_INLINE v4l swap_mask(v4d a, v4d b) { return (b < a) | ((a != a) & (b == b)); }

  template <class T>
  static QUORVEL_LANE_INLINE void exchange(T& a, T& b) {
    const auto m = swap_mask(a, b);
    const T lo = m ? b : a, hi = m ? a : b;
    a = lo;
    b = hi;
  }

  template <int K>
  static QUORVEL_LANE_INLINE void exchange(Pack<K>& a, Pack<K>& b) {
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) exchange(a.v[k], b.v[k]);
  }
};

// Middle of three values, by three exchanges of `Order` (TotalOrder, or any
// type with a static exchange(T&, T&)); the compiler keeps only the parts
// that lead to the middle one.
template <class Order = TotalOrder, class T>
QUORVEL_LANE_INLINE T median_of_three(T a, T b, T c) {
  Order::exchange(a, b);
  Order::exchange(b, c);
  Order::exchange(a, b);
  return b;
}

}  // namespace quorvel
