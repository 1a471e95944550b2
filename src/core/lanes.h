// Neighbouring, independent pixels computed side by side. A kernel is written
// once for a type T of pixels and run with one pixel (double), four (v4d),
// eight (v8d, in kernels that have an AVX-512 build) or a pack of four-lane
// vectors (Pack<K>). Each lane does exactly its own pixel's arithmetic, so
// every width gives the bits of the scalar code. The same names serve every
// width: width<T>, load<T>, store, splat<T>, min_of, max_of.
#pragma once

#include "core/interrupt.h"
#include "core/matrix_view.h"

#include <cstring>
#include <type_traits>

// One binary for every x86-64 CPU: the AVX2 clone of a kernel is picked at
// load time. (GCC gives the dispatcher of an external function default
// visibility whatever the flags; the linker's version script keeps it, like
// every name outside the interface, out of the exported symbols.)
// QUORVEL_NO_DISPATCH builds plain x86-64 code only, to check that the vector
// code gives its bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QUORVEL_NO_DISPATCH)
#define QUORVEL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORVEL_AVX2_CLONES
#endif

// GCC (12 at least) takes a direct call to a target_clones function made in
// the function's own file for a call that cannot throw: it drops the caller's
// handlers and cleanups for it, and an exception from the kernel (an
// interrupt, a refused allocation) ends the process. So every call of a
// QUORVEL_AVX2_CLONES or QUORVEL_AVX512_TARGET function from its own file (or
// from a file including the header that defines it) is written
// opaque_kernel(kernel)(...): the kernel's address passed through an empty
// asm, which the compiler cannot see through, so it calls an unknown function
// that may throw. tools/check-clone-calls finds the calls written otherwise.
template <class R, class... A>
inline __attribute__((always_inline)) auto opaque_kernel(R (*kernel)(A...)) -> R (*)(A...) {
  __asm__("" : "+r"(kernel));
  return kernel;
}

// A second build of a kernel for AVX-512, for the few where eight lanes pay;
// the caller picks it at run time with cpu_has_avx512() (eight-lane vectors
// compiled for a narrower target are much slower than four-lane ones).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUORVEL_NO_DISPATCH)
#define QUORVEL_AVX512_TARGET __attribute__((target("avx512f")))
inline bool cpu_has_avx512() { return __builtin_cpu_supports("avx512f"); }
#else
#define QUORVEL_AVX512_TARGET
inline bool cpu_has_avx512() { return false; }
#endif

// Code taking or returning vectors must be inlined into the kernel it serves, to
// get its target (and because the clones pass vectors differently; the
// compiler's note about that is turned off by -Wno-psabi in the build).
#define QUORVEL_LANE_INLINE inline __attribute__((always_inline))
#define QUORVEL_LAMBDA_INLINE __attribute__((always_inline))

namespace quorvel {

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));
typedef int v4i __attribute__((vector_size(16)));

// K four-lane vectors of neighbouring pixels: their sums are independent
// chains that the CPU runs side by side, where one long chain per vector
// would wait on every addition. For the kernels built for AVX2, where a v8d
// would be split up and run slowly.
template <int K>
struct Pack {
  v4d v[K];
};

template <class T>
inline constexpr bool is_pack = false;
template <int K>
inline constexpr bool is_pack<Pack<K>> = true;

// Values in a T: a vector or pack of doubles, or one value of a plain type.
template <class T>
inline constexpr int width = std::is_arithmetic_v<T> ? 1 : int(sizeof(T) / sizeof(double));

// A T from p[0..width<T> − 1]: doubles for the lane types, or one value of
// the type p points to.
template <class T, class E>
QUORVEL_LANE_INLINE T load(const E* p) {
  if constexpr (std::is_same_v<T, E>) {
    return *p;
  } else {
    T x;
    if constexpr (is_pack<T>) {
      _Pragma("GCC unroll 8") for (int k = 0; k < width<T> / 4; ++k) x.v[k] = load<v4d>(p + 4 * k);
    } else {
      std::memcpy(&x, p, sizeof x);
    }
    return x;
  }
}

template <class T, class E>
QUORVEL_LANE_INLINE void store(E* p, T x) {
  if constexpr (std::is_same_v<T, E>) {
    *p = x;
  } else if constexpr (is_pack<T>) {
    _Pragma("GCC unroll 8") for (int k = 0; k < width<T> / 4; ++k) store(p + 4 * k, x.v[k]);
  } else {
    std::memcpy(p, &x, sizeof x);
  }
}

// x in every lane.
template <class T>
QUORVEL_LANE_INLINE T splat(double x) {
  if constexpr (std::is_same_v<T, double>) {
    return x;
  } else if constexpr (std::is_same_v<T, v4d>) {
    return v4d{x, x, x, x};
  } else if constexpr (std::is_same_v<T, v8d>) {
    return v8d{x, x, x, x, x, x, x, x};
  } else {
    static_assert(is_pack<T>, "a lane type");
    T p;
    _Pragma("GCC unroll 8") for (int k = 0; k < width<T> / 4; ++k) p.v[k] = splat<v4d>(x);
    return p;
  }
}

// Lane by lane, exact for numbers (each returns one of its arguments). On
// NaN the result is whichever argument the comparison picks.
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
QUORVEL_LANE_INLINE T min_of(T a, T b) {
  return a < b ? a : b;
}
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
QUORVEL_LANE_INLINE T max_of(T a, T b) {
  return a > b ? a : b;
}
QUORVEL_LANE_INLINE v4d min_of(v4d a, v4d b) { return a < b ? a : b; }
QUORVEL_LANE_INLINE v4d max_of(v4d a, v4d b) { return a > b ? a : b; }
QUORVEL_LANE_INLINE v8d min_of(v8d a, v8d b) { return a < b ? a : b; }
QUORVEL_LANE_INLINE v8d max_of(v8d a, v8d b) { return a > b ? a : b; }

// Whether every lane, or any lane, of a comparison holds.
QUORVEL_LANE_INLINE bool all_lanes(v4l m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
QUORVEL_LANE_INLINE bool any_lane(v4l m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// ⌊x⌋ lane by lane for lanes in [0, 2^52), std::floor's value there: adding
// and taking away 2^52 rounds to the nearest integer, one too high where it
// rounded up. Other lanes (negative, huge, NaN) get values of no meaning.
QUORVEL_LANE_INLINE v4d floor_of_nonnegative(v4d x) {
  constexpr double two52 = 4503599627370496.0;
  const v4d r = (x + two52) - two52;
  return r > x ? r - 1.0 : r;
}

// A 4 × 4 block turned over its diagonal: lane k of a, b, c, d becomes lane
// 0, 1, 2, 3 of vector k.
QUORVEL_LANE_INLINE void transpose(v4d& a, v4d& b, v4d& c, v4d& d) {
  const v4d ab_even = __builtin_shufflevector(a, b, 0, 4, 2, 6), ab_odd = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const v4d cd_even = __builtin_shufflevector(c, d, 0, 4, 2, 6), cd_odd = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  a = __builtin_shufflevector(ab_even, cd_even, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab_odd, cd_odd, 0, 1, 4, 5);
  c = __builtin_shufflevector(ab_even, cd_even, 2, 3, 6, 7);
  d = __builtin_shufflevector(ab_odd, cd_odd, 2, 3, 6, 7);
}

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

// Calls f(i) for groups of n neighbours starting at i = first, first + n, …
// up to end (exclusive, first < end); where the range does not divide into
// groups, the last one starts at end − n, overlapping the one before: those
// pixels are computed twice, to the same values. The caller makes sure that
// end − n is a valid start.
template <class F>
QUORVEL_LANE_INLINE void for_each_group(int first, int end, int n, F&& f) {
  for (int i = first;; i += n) {
    if (i > end - n) i = end - n;
    f(i);
    if (i == end - n) return;
  }
}

// Calls f(i, g) for the groups g = 0, 1, … of n rows starting at first,
// first + n, … as for_each_group does (the last one overlapping): for kernels
// that keep scratch per group of rows.
template <class F>
QUORVEL_LANE_INLINE void for_each_numbered_group(int first, int end, int n, F&& f) {
  for (int g = 0;; ++g) {
    const int i = first + g * n < end - n ? first + g * n : end - n;
    f(i, g);
    if (i == end - n) return;
  }
}

// Calls pixels(idx, T{}) over the interior rows of every column, so that it
// computes rows idx..idx + width<T> − 1: T is `Wide` (16 rows by default)
// while it fits, then groups of four, the last one overlapping, and a single
// double only in columns of fewer than four interior rows. A pixel costs
// `work` (core/interrupt.h), counted per column, or per group of rows where
// a column is much work: with a large window one column alone takes seconds.
template <class Wide = Pack<4>, class Pixels>
QUORVEL_LANE_INLINE void for_each_interior_group(int nrow, int ncol, int hr, int hc, index_t work, Pixels&& pixels) {
  const int first = hr, end = nrow - hr;
  const index_t column_work = index_t(end - first) * work;
  const bool long_columns = column_work > WorkPoll::grain;
  WorkPoll poll;
  for (int j = hc; j < ncol - hc; ++j) {
    const index_t column = index_t(j) * nrow;
    int i = first;
    if (long_columns) {
      for (; i <= end - width<Wide>; i += width<Wide>) {
        pixels(column + i, Wide{});
        poll.add(width<Wide> * work);
      }
    } else {
      for (; i <= end - width<Wide>; i += width<Wide>) pixels(column + i, Wide{});
      poll.add(column_work);
    }
    if (i == end) continue;
    if (end - first >= width<v4d>) {
      for_each_group(i, end, width<v4d>, [&](int r) QUORVEL_LAMBDA_INLINE { pixels(column + r, v4d{}); });
    } else {
      for (; i < end; ++i) pixels(column + i, 0.0);
    }
  }
}

}  // namespace quorvel
