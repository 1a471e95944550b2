// The rank kernels' view of four neighbouring pixels of a column: min and max
// of vectors (core/simd.h).
#pragma once

#include "core/simd.h"

namespace quorvel {

using Lanes = v4d;
constexpr int lane_count = lanes;

QUORVEL_LANE_INLINE Lanes load_lanes(const double* p) { return load4(p); }
QUORVEL_LANE_INLINE void store_lanes(double* p, Lanes v) { store4(p, v); }

// Exact for numbers (each returns one of its arguments); on NaN lanes the
// result is unspecified but harmless, those windows are recomputed.
QUORVEL_LANE_INLINE Lanes lanes_min(Lanes a, Lanes b) { return a < b ? a : b; }
QUORVEL_LANE_INLINE Lanes lanes_max(Lanes a, Lanes b) { return a > b ? a : b; }
QUORVEL_LANE_INLINE double scalar_min(double a, double b) { return a < b ? a : b; }
QUORVEL_LANE_INLINE double scalar_max(double a, double b) { return a > b ? a : b; }

}  // namespace quorvel
