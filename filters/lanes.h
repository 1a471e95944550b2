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

// Several vectors of neighbouring pixels at once: their sums are independent
// chains that the CPU runs side by side, where one long chain per vector
// would wait on every addition.
template <int K>
struct Pack {
  v4d v[K];
};

#define QUORVEL_PACK_OPERATOR(op)                                                   \
  template <int K>                                                                  \
  inline __attribute__((always_inline)) Pack<K> operator op(Pack<K> a, Pack<K> b) { \
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) a.v[k] = a.v[k] op b.v[k];  \
    return a;                                                                       \
  }                                                                                 \
  template <int K>                                                                  \
  inline __attribute__((always_inline)) Pack<K> operator op(Pack<K> a, double b) {  \
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) a.v[k] = a.v[k] op b;       \
    return a;                                                                       \
  }                                                                                 \
  template <int K>                                                                  \
  inline __attribute__((always_inline)) Pack<K> operator op(double a, Pack<K> b) {  \
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) b.v[k] = a op b.v[k];       \
    return b;                                                                       \
  }
QUORVEL_PACK_OPERATOR(+)
QUORVEL_PACK_OPERATOR(-)
QUORVEL_PACK_OPERATOR(*)
QUORVEL_PACK_OPERATOR(/)
#undef QUORVEL_PACK_OPERATOR

template <class T>
struct PackLoad {
  static T load(const double* p) { return load_as<T>(p); }
};
template <int K>
struct PackLoad<Pack<K>> {
  static inline __attribute__((always_inline)) Pack<K> load(const double* p) {
    Pack<K> x;
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) x.v[k] = load4(p + lanes * k);
    return x;
  }
};

// load_as for every pixel type, packs included.
template <class T>
inline __attribute__((always_inline)) T load_pixels(const double* p) {
  return PackLoad<T>::load(p);
}

template <int K>
inline __attribute__((always_inline)) void store_as(double* p, Pack<K> x) {
  _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) store4(p + lanes * k, x.v[k]);
}

template <class T>
inline constexpr int pixels_in = sizeof(T) / sizeof(double);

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

// Calls pixels(idx, T{}) for the interior rows of every column, T being a pack
// (16 rows by default), a vector of 4 or a single double, so that pixels computes rows
// idx..idx + pixels_in<T> − 1. A column's tail overlaps the previous vector:
// those pixels are computed twice, to the same values.
template <class Wide = Pack<4>, class Pixels>
QUORVEL_LANE_INLINE void for_each_interior_group(int nrow, int ncol, int hr, int hc, Pixels&& pixels) {
  const int first = hr, end = nrow - hr;
  for (int j = hc; j < ncol - hc; ++j) {
    const index_t column = index_t(j) * nrow;
    int i = first;
    for (; i + pixels_in<Wide> <= end; i += pixels_in<Wide>) pixels(column + i, Wide{});
    for (; i + lanes <= end; i += lanes) pixels(column + i, v4d{});
    if (i == end) continue;
    if (end - first >= lanes) {
      pixels(column + end - lanes, v4d{});
    } else {
      for (; i < end; ++i) pixels(column + i, 0.0);
    }
  }
}

}  // namespace quorvel
