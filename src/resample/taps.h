// What every interpolator of this family shares: the mirror rule that folds
// sample indices into a line, and the guarded step from a position to the
// first sample index it touches.
#pragma once

#include "core/matrix_view.h"

#include <cmath>
#include <cstdint>

namespace quorvel {

// Whole-sample symmetric extension with period 2n − 2: … s2 s1 | s0 … s(n−1) |
// s(n−2) … Defined for every k; n ≤ 1 folds everything to 0.
inline int MirrorIndex(std::int64_t k, int n) {
  if (n <= 1) return 0;
  const std::int64_t period = 2 * std::int64_t(n) - 2;
  // (k / P)·P − k cannot overflow: |(k / P)·P| ≤ |k| and both share k's sign.
  const std::int64_t m = k < 0 ? (k / period) * period - k : k % period;
  return int(m >= n ? period - m : m);
}

// Beyond this magnitude every double is an integer, so a position there sits
// exactly on a sample and its floor needs no rounding.
inline constexpr double integral_limit = 4503599627370496.0;  // 2^52

// An integral double (a floor, or a huge position) as an index congruent to it
// modulo the mirror period of a line of n samples, so that folding gives the
// sample the true index would. NaN and ±Inf give 0: their weights are NaN.
inline std::int64_t index_base(double integral, int n) {
  if (std::fabs(integral) < integral_limit) return std::int64_t(integral);
  if (!std::isfinite(integral) || n <= 1) return 0;
  return std::int64_t(std::fmod(integral, 2.0 * n - 2.0));
}

// The folded sample indices of N consecutive taps starting at `first`. When
// the whole run lies inside the line the folding is the identity and skipped.
template <int N>
inline void fold_run(std::int64_t first, int n, int* index) {
  if (first >= 0 && first + (N - 1) < n) {
#pragma GCC unroll 10
    for (int i = 0; i < N; ++i) index[i] = int(first) + i;
  } else {
    for (int i = 0; i < N; ++i) index[i] = MirrorIndex(first + i, n);
  }
}

// Positions k · step, k = 0 … count − 1, then plus `shift` where that is not
// 0, each computed when asked: a table of them would be as large as a
// one-column result.
struct GridAxis {
  int count;
  double step;
  double shift;
  double operator[](index_t k) const {
    const double p = double(k) * step;
    return shift != 0.0 ? p + shift : p;
  }
};

// The end-to-end grid of n_out samples over a line of n_src: step
// (n_src − 1.0) / (n_out − 1), so the first and last output samples fall on
// the first and last source samples. A single output sample sits at 0.
inline GridAxis end_to_end_grid(int n_src, int n_out) {
  return {n_out < 0 ? 0 : n_out, n_out > 1 ? (n_src - 1.0) / (n_out - 1) : 0.0, 0.0};
}

// Bytes of scratch that a resampler may keep beside a result of
// `result_bytes`: a sixteenth of it, or 16 MB for smaller results.
inline std::int64_t scratch_budget(std::int64_t result_bytes) {
  const std::int64_t floor = std::int64_t(16) << 20;
  return result_bytes / 16 > floor ? result_bytes / 16 : floor;
}

// Taps of one position along one axis: folded indices and their weights.
template <int N>
struct AxisTaps {
  int index[N];
  double weight[N];
};

// Separable sum over an N × N neighbourhood: for each row tap j (ascending)
// the inner sum over the column taps i (ascending) from 0.0, weighted by the
// row weight and accumulated from 0.0.
template <int N>
inline double separable_sum(MatrixView m, const AxisTaps<N>& x, const AxisTaps<N>& y) {
  const double* columns[N];
#pragma GCC unroll 10
  for (int i = 0; i < N; ++i) columns[i] = m.data + index_t(x.index[i]) * m.nrow;
  double result = 0.0;
#pragma GCC unroll 10
  for (int j = 0; j < N; ++j) {
    const int row = y.index[j];
    double s = 0.0;
#pragma GCC unroll 10
    for (int i = 0; i < N; ++i) s += x.weight[i] * columns[i][row];
    result += y.weight[j] * s;
  }
  return result;
}

// The value of a kernel's interpolant of `m` at column x, row y.
template <class Kernel>
inline double interpolate(MatrixView m, double x, double y) {
  AxisTaps<Kernel::taps> xt, yt;
  Kernel::axis(x, m.ncol, xt);
  Kernel::axis(y, m.nrow, yt);
  return separable_sum(m, xt, yt);
}

}  // namespace quorvel
