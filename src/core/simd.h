// Four doubles as one value, for kernels that compute neighbouring, independent
// pixels side by side. Each lane does exactly its own pixel's arithmetic, so
// the lanes give the bits of the scalar code.
#pragma once

#include <cstring>

// The 32-byte vectors never cross a call boundary that is not inlined, so the
// note that their passing convention differs without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// One binary for every x86-64 CPU: the AVX2 clone of a kernel is picked at
// load time. (GCC gives the dispatcher of an external function default
// visibility whatever the flags; the linker's version script keeps it, like
// every name outside the interface, out of the exported symbols.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUORVEL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORVEL_AVX2_CLONES
#endif

// A second build of a kernel for AVX-512, for the few where eight lanes pay;
// the caller picks it at run time with cpu_has_avx512() (eight-lane vectors
// compiled for a narrower target are much slower than four-lane ones).
#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_AVX512_TARGET __attribute__((target("avx512f")))
inline bool cpu_has_avx512() { return __builtin_cpu_supports("avx512f"); }
#else
#define QUORVEL_AVX512_TARGET
inline bool cpu_has_avx512() { return false; }
#endif

// Code taking or returning vectors must be inlined into the cloned kernel, to
// get its target (and because the clones pass vectors differently).
#define QUORVEL_LANE_INLINE inline __attribute__((always_inline))
#define QUORVEL_LAMBDA_INLINE __attribute__((always_inline))

namespace quorvel {

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

inline constexpr int lanes = 4;

QUORVEL_LANE_INLINE v4d load4(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

QUORVEL_LANE_INLINE void store4(double* p, v4d v) { std::memcpy(p, &v, sizeof v); }

QUORVEL_LANE_INLINE v4d splat4(double x) { return v4d{x, x, x, x}; }

}  // namespace quorvel
