// The spline at four positions side by side, for positions whose taps all lie
// inside the source, where folding is the identity: each lane does exactly
// the arithmetic of interpolate<Spline<D>> for its own position.
#pragma once

#include "core/lanes.h"
#include "resample/spline_core.h"

namespace quorvel {

// Four-row vectors that hold the rows of a column tap: the rows are
// consecutive, so they load whole, up to 3 rows beyond the last tap.
template <int D>
inline constexpr int tap_row_vectors = (D + 4) / 4;

// Spline<D>::axis's central tap for positions in [0, 2^52).
template <int D>
QUORVEL_LANE_INLINE v4d spline_centre(v4d pos) {
  if constexpr (D % 2 == 1) return floor_of_nonnegative(pos);
  else return floor_of_nonnegative(pos + 0.5);
}

// The values at columns x and rows y whose first taps (central tap less D/2,
// integral) are `first_x` and `first_y`, and whose centres are `centre_x`
// and `centre_y`: columns first_x … first_x + D and rows first_y … first_y +
// 4·tap_row_vectors<D> − 1 of every lane lie inside m. The inner sums of a
// lane run down its rows four at a time; transposed, the outer sums run
// across the lanes.
template <int D>
QUORVEL_LANE_INLINE v4d spline_lanes(MatrixView m, v4d x, v4d y, v4d centre_x, v4d centre_y, v4d first_x,
                                     v4d first_y) {
  constexpr int N = D + 1, K = tap_row_vectors<D>;
  v4d wx[N], wy[N];
  spline_weights<D>(x - centre_x, wx);
  spline_weights<D>(y - centre_y, wy);
  const v4i column = __builtin_convertvector(first_x, v4i), row = __builtin_convertvector(first_y, v4i);
  v4d rows[4 * K];
#pragma GCC unroll 4
  for (int e = 0; e < 4; ++e) {
    const double* p = m.data + index_t(column[e]) * m.nrow + row[e];
    Pack<K> s = splat<Pack<K>>(0.0);
#pragma GCC unroll 10
    for (int i = 0; i < N; ++i) s = s + wx[i][e] * load<Pack<K>>(p + index_t(i) * m.nrow);
#pragma GCC unroll 3
    for (int k = 0; k < K; ++k) rows[4 * k + e] = s.v[k];
  }
#pragma GCC unroll 3
  for (int k = 0; k < K; ++k) transpose(rows[4 * k], rows[4 * k + 1], rows[4 * k + 2], rows[4 * k + 3]);
  v4d result = splat<v4d>(0.0);
#pragma GCC unroll 10
  for (int j = 0; j < N; ++j) result = result + wy[j] * rows[j];
  return result;
}

}  // namespace quorvel
