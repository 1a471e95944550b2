// Neighbouring pixels of a column computed side by side, in vectors and packs
// of vectors (core/simd.h); only independent pixels share an instruction.
#pragma once

#include "core/matrix_frame.h"
#include "core/simd.h"

namespace quorvel {

// Several vectors of neighbouring pixels at once: their sums are independent
// chains that the CPU runs side by side, where one long chain per vector
// would wait on every addition.
template <int K>
struct Pack {
  v4d v[K];
};

#define QUORVEL_PACK_OPERATOR(op)                                                  \
  template <int K>                                                                 \
  QUORVEL_LANE_INLINE Pack<K> operator op(Pack<K> a, Pack<K> b) {                  \
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) a.v[k] = a.v[k] op b.v[k]; \
    return a;                                                                      \
  }                                                                                \
  template <int K>                                                                 \
  QUORVEL_LANE_INLINE Pack<K> operator op(Pack<K> a, double b) {                   \
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) a.v[k] = a.v[k] op b;      \
    return a;                                                                      \
  }                                                                                \
  template <int K>                                                                 \
  QUORVEL_LANE_INLINE Pack<K> operator op(double a, Pack<K> b) {                   \
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) b.v[k] = a op b.v[k];      \
    return b;                                                                      \
  }
QUORVEL_PACK_OPERATOR(+)
QUORVEL_PACK_OPERATOR(-)
QUORVEL_PACK_OPERATOR(*)
QUORVEL_PACK_OPERATOR(/)
#undef QUORVEL_PACK_OPERATOR

// The same per-pixel code for one pixel (double), four (v4d) or a pack.
template <class T>
struct PixelIo;

template <>
struct PixelIo<double> {
  static QUORVEL_LANE_INLINE double load(const double* p) { return *p; }
  static QUORVEL_LANE_INLINE void store(double* p, double x) { *p = x; }
};

template <>
struct PixelIo<v4d> {
  static QUORVEL_LANE_INLINE v4d load(const double* p) { return load4(p); }
  static QUORVEL_LANE_INLINE void store(double* p, v4d x) { store4(p, x); }
};

template <int K>
struct PixelIo<Pack<K>> {
  static QUORVEL_LANE_INLINE Pack<K> load(const double* p) {
    Pack<K> x;
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) x.v[k] = load4(p + lanes * k);
    return x;
  }
  static QUORVEL_LANE_INLINE void store(double* p, Pack<K> x) {
    _Pragma("GCC unroll 8") for (int k = 0; k < K; ++k) store4(p + lanes * k, x.v[k]);
  }
};

template <class T>
QUORVEL_LANE_INLINE T load_pixels(const double* p) {
  return PixelIo<T>::load(p);
}

template <class T>
QUORVEL_LANE_INLINE void store_pixels(double* p, T x) {
  PixelIo<T>::store(p, x);
}

template <class T>
inline constexpr int pixels_in = sizeof(T) / sizeof(double);

// Calls pixels(idx, T{}) over the interior rows of every column, so that it
// computes rows idx..idx + pixels_in<T> − 1: T is `Wide` (16 rows by default)
// while it fits, then a vector of 4, and a single double only in columns of
// fewer than 4 interior rows. A column's tail is one more vector overlapping
// the previous one: those pixels are computed twice, to the same values.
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
