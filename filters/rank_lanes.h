// Four doubles handled as one value, for kernels that work on neighbouring
// pixels of a column at once. GCC vector extensions: the AVX2 clone of a
// kernel maps a Lanes to one register, the default clone to two.
#pragma once

#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

// One binary for every x86-64 CPU; the AVX2 clone is picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUORVEL_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QUORVEL_LANE_KERNEL
#endif

// Everything that takes or returns Lanes is forced inline: the two clones pass
// 32-byte vectors differently, so no such call may stay out of line.
#define QUORVEL_LANE_INLINE inline __attribute__((always_inline))

namespace quorvel {

typedef double Lanes __attribute__((vector_size(32)));
constexpr int lane_count = 4;

QUORVEL_LANE_INLINE Lanes load_lanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

QUORVEL_LANE_INLINE void store_lanes(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Exact for numbers (each returns one of its arguments); on NaN lanes the
// result is unspecified but harmless, those windows are recomputed.
QUORVEL_LANE_INLINE Lanes lanes_min(Lanes a, Lanes b) { return a < b ? a : b; }
QUORVEL_LANE_INLINE Lanes lanes_max(Lanes a, Lanes b) { return a > b ? a : b; }
QUORVEL_LANE_INLINE double scalar_min(double a, double b) { return a < b ? a : b; }
QUORVEL_LANE_INLINE double scalar_max(double a, double b) { return a > b ? a : b; }

}  // namespace quorvel
