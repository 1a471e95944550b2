// Four neighbouring pixels of a column computed side by side. Every lane does
// exactly the arithmetic of its own pixel, in its own order, so the lanes give
// the bits of the scalar code; only independent pixels share an instruction.
#pragma once

#include <cstring>

#include "core/matrix_frame.h"

// The 32-byte vectors never cross a call boundary that is not inlined, so the
// note that their passing convention differs without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvel {

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));

inline constexpr int lanes = 4;

inline v4d load4(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(double* p, v4d v) { std::memcpy(p, &v, sizeof v); }

inline v4d splat4(double x) { return v4d{x, x, x, x}; }

// The same code for one pixel (double) or four (v4d).
template <class T>
T load_as(const double* p);
template <>
inline double load_as<double>(const double* p) {
  return *p;
}
template <>
inline v4d load_as<v4d>(const double* p) {
  return load4(p);
}
inline void store_as(double* p, double x) { *p = x; }
inline void store_as(double* p, v4d x) { store4(p, x); }

// One binary serves every x86-64 CPU; the lanes use AVX2 where it exists.
// Only for functions with internal linkage: GCC exports the dispatcher of an
// external one whatever its visibility.
#define QUORVEL_LANE_CLONES __attribute__((target_clones("avx2", "default")))
// The per-pixel code must be inlined into the cloned kernel to get its target.
#define QUORVEL_LANE_INLINE inline __attribute__((always_inline))
#define QUORVEL_LAMBDA_INLINE __attribute__((always_inline))

// Calls block(idx) for runs of `width` consecutive interior rows starting at idx
// and single(idx) for the pixels of columns too short for one run. A column
// whose length is not a multiple of `width` ends with a run that overlaps the
// previous one: those pixels are computed twice, to the same values.
template <class Block, class Single>
QUORVEL_LANE_INLINE void for_each_interior_run(int nrow, int ncol, int hr, int hc, int width, Block&& block,
                                               Single&& single) {
  const int first = hr, end = nrow - hr;
  for (int j = hc; j < ncol - hc; ++j) {
    const index_t column = index_t(j) * nrow;
    if (end - first < width) {
      for (int i = first; i < end; ++i) single(column + i);
      continue;
    }
    int i = first;
    for (; i + width <= end; i += width) block(column + i);
    if (i < end) block(column + end - width);
  }
}

}  // namespace quorvel
