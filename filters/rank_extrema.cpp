#include "filters/rank_kernels.h"
#include "filters/rank_lanes.h"

#include <algorithm>

namespace quorvel {

namespace {

struct MinOf {
  QUORVEL_LANE_INLINE static Lanes lanes(Lanes a, Lanes b) { return lanes_min(a, b); }
  QUORVEL_LANE_INLINE static double scalar(double a, double b) { return scalar_min(a, b); }
};

struct MaxOf {
  QUORVEL_LANE_INLINE static Lanes lanes(Lanes a, Lanes b) { return lanes_max(a, b); }
  QUORVEL_LANE_INLINE static double scalar(double a, double b) { return scalar_max(a, b); }
};

// dst[i] = op(a[i], b[i]) for i < n; dst may alias a or b element for element.
template <class Op>
QUORVEL_LANE_INLINE void combine(double* dst, const double* a, const double* b, index_t n) {
  index_t i = 0;
  for (; i + lane_count <= n; i += lane_count) store_lanes(dst + i, Op::lanes(load_lanes(a + i), load_lanes(b + i)));
  for (; i < n; ++i) dst[i] = Op::scalar(a[i], b[i]);
}

// Down one column: span[i] becomes op over rows i..i+w−1 by doubling spans
// (each pass reads entries the previous pass made), then out[h..n−1−h].
template <class Op>
QUORVEL_LANE_INLINE void finish_column(double* span, double* out, int n, int w) {
  const int h = (w - 1) / 2;
  int covered = 1;
  while (2 * covered <= w) {
    // Ascending in place: span[i + covered] is read before it is rewritten.
    combine<Op>(span, span, span + covered, n - 2 * covered + 1);
    covered *= 2;
  }
  // Two overlapping spans of `covered` rows cover the w rows of each window.
  combine<Op>(out + h, span, span + (w - covered), n - w + 1);
}

// Copies a finished column of cross-column extrema to `span` and replaces its
// interior by the full window extrema.
template <class Op>
QUORVEL_LANE_INLINE void finish_window_column(double* column, double* span, int n, int w) {
  std::copy(column, column + n, span);
  finish_column<Op>(span, column, n, w);
}

// Across columns, blocks of w: a window starting at block start b is the
// block's suffix extremum at b; any other window is a suffix of its first
// block joined with a prefix of the next. Suffixes are parked in the result
// column of the window they start. (No lambdas here: they would not be
// compiled for the AVX2 clone.)
template <class Op>
QUORVEL_LANE_KERNEL void separable_extremum(MatrixView in, int w, double* out) {
  const int nrow = in.nrow, ncol = in.ncol, h = (w - 1) / 2;
  std::vector<double> running(static_cast<std::size_t>(nrow)), spans(static_cast<std::size_t>(nrow));
  double* run = running.data();
  double* span = spans.data();
  const double* column = in.data;
  for (int b = 0; b <= ncol - w; b += w) {
    std::copy(column + index_t(b + w - 1) * nrow, column + index_t(b + w) * nrow, run);
    for (int c = b + w - 1; c >= b; --c) {
      if (c < b + w - 1) combine<Op>(run, run, column + index_t(c) * nrow, nrow);
      if (c <= ncol - w) std::copy(run, run + nrow, out + index_t(c + h) * nrow);
    }
    finish_window_column<Op>(out + index_t(b + h) * nrow, span, nrow, w);
    const int last = std::min(b + 2 * w - 2, ncol - 1);
    for (int c = b + w; c <= last; ++c) {
      const double* source = column + index_t(c) * nrow;
      if (c == b + w) std::copy(source, source + nrow, run);
      else combine<Op>(run, run, source, nrow);
      double* target = out + index_t(c - h) * nrow;
      combine<Op>(target, target, run, nrow);
      finish_window_column<Op>(target, span, nrow, w);
    }
  }
}

}  // namespace

void extremum_filter(MatrixView in, int w, Extremum which, double* out) {
  if (which == Extremum::min) separable_extremum<MinOf>(in, w, out);
  else separable_extremum<MaxOf>(in, w, out);
}

namespace {

QUORVEL_LANE_KERNEL bool scan_for_nan(MatrixView in) {
  const double* x = in.data;
  const index_t n = in.size();
  // Branch-free in blocks so the scan runs at memory speed.
  constexpr index_t block = 256;
  for (index_t start = 0; start < n; start += block) {
    const index_t end = std::min(n, start + block);
    bool any = false;
    for (index_t i = start; i < end; ++i) any |= x[i] != x[i];
    if (any) return true;
  }
  return false;
}

}  // namespace

bool holds_nan(MatrixView in) { return scan_for_nan(in); }

}  // namespace quorvel
