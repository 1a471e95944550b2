// The rank kernels' view of four neighbouring pixels of a column: min and max
// of vectors (core/simd.h).
#pragma once

#include "core/simd.h"

#include <cstring>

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

// The same operations on four pixels or on one, for kernels written once for
// both (T = Lanes or double; the pointer argument only selects the type).
QUORVEL_LANE_INLINE Lanes min_of(Lanes a, Lanes b) { return lanes_min(a, b); }
QUORVEL_LANE_INLINE Lanes max_of(Lanes a, Lanes b) { return lanes_max(a, b); }
QUORVEL_LANE_INLINE double min_of(double a, double b) { return scalar_min(a, b); }
QUORVEL_LANE_INLINE double max_of(double a, double b) { return scalar_max(a, b); }
QUORVEL_LANE_INLINE Lanes load(const double* p, Lanes*) { return load_lanes(p); }
QUORVEL_LANE_INLINE double load(const double* p, double*) { return *p; }
QUORVEL_LANE_INLINE void store(double* p, Lanes v) { store_lanes(p, v); }
QUORVEL_LANE_INLINE void store(double* p, double v) { *p = v; }

// Eight lanes, for kernels that also have an AVX-512 build (core/simd.h).
QUORVEL_LANE_INLINE v8d min_of(v8d a, v8d b) { return a < b ? a : b; }
QUORVEL_LANE_INLINE v8d max_of(v8d a, v8d b) { return a > b ? a : b; }
QUORVEL_LANE_INLINE v8d load(const double* p, v8d*) {
  v8d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
QUORVEL_LANE_INLINE void store(double* p, v8d v) { std::memcpy(p, &v, sizeof v); }

// NaN seen among the input values read so far. Kernels that read every input
// value anyway note NaN there, which spares a separate pass over the input.
struct NanWatch {
  v4l lanes = {0, 0, 0, 0};
  bool scalar = false;
  QUORVEL_LANE_INLINE void see(Lanes x) { lanes |= (x != x); }
  QUORVEL_LANE_INLINE void see(double x) { scalar |= x != x; }
  QUORVEL_LANE_INLINE void see(v8d x) {
    Lanes halves[2];
    std::memcpy(halves, &x, sizeof x);
    see(halves[0]);
    see(halves[1]);
  }
  QUORVEL_LANE_INLINE bool seen() const { return scalar || (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0; }
};

}  // namespace quorvel
