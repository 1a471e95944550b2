// The order that every order statistic of the library uses: numbers ascending,
// then NaN and NA after every number (R's sort(na.last = TRUE)). R's own
// R_qsort is never given a buffer holding NaN: on such buffers it writes
// outside the range it sorts.
#pragma once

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

// Middle of three values under total_less.
inline double median_of_three(double a, double b, double c) {
  if (total_less(b, a)) std::swap(a, b);
  if (total_less(c, b)) std::swap(b, c);
  if (total_less(b, a)) std::swap(a, b);
  return b;
}

}  // namespace quorvel
