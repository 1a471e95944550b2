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

// NaN seen among the input values read so far. The kernel reads every input
// value once anyway; noting NaN there spares a separate pass over the input.
typedef long long LaneFlags __attribute__((vector_size(32)));

struct NanWatch {
  LaneFlags lanes = {0, 0, 0, 0};
  bool scalar = false;
  QUORVEL_LANE_INLINE void see(Lanes x) { lanes |= (x != x); }
  QUORVEL_LANE_INLINE void see(double x) { scalar |= x != x; }
  QUORVEL_LANE_INLINE bool seen() const { return scalar || (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0; }
};

// combine() whose input column b is watched for NaN.
template <class Op>
QUORVEL_LANE_INLINE void combine_input(double* dst, const double* a, const double* b, index_t n, NanWatch& nan) {
  index_t i = 0;
  for (; i + lane_count <= n; i += lane_count) {
    const Lanes x = load_lanes(b + i);
    nan.see(x);
    store_lanes(dst + i, Op::lanes(load_lanes(a + i), x));
  }
  for (; i < n; ++i) {
    nan.see(b[i]);
    dst[i] = Op::scalar(a[i], b[i]);
  }
}

// dst = src (dst may be null: only watch), with src watched for NaN.
QUORVEL_LANE_INLINE void copy_input(double* dst, const double* src, index_t n, NanWatch& nan) {
  index_t i = 0;
  for (; i + lane_count <= n; i += lane_count) {
    const Lanes x = load_lanes(src + i);
    nan.see(x);
    if (dst) store_lanes(dst + i, x);
  }
  for (; i < n; ++i) {
    nan.see(src[i]);
    if (dst) dst[i] = src[i];
  }
}

// The doubling passes down one column and the final write of the window
// extrema to out[h..n−1−h]. `span` already holds op over rows i, i + 1.
template <class Op>
QUORVEL_LANE_INLINE void finish_spans(double* span, double* out, int n, int w) {
  const int h = (w - 1) / 2;
  int covered = 2;
  while (2 * covered <= w) {
    // Ascending in place: span[i + covered] is read before it is rewritten.
    combine<Op>(span, span, span + covered, n - 2 * covered + 1);
    covered *= 2;
  }
  // Two overlapping spans of `covered` rows cover the w rows of each window.
  combine<Op>(out + h, span, span + (w - covered), n - w + 1);
}

// Replaces the interior of a finished column of cross-column extrema by the
// full window extrema; the first doubling pass reads the column itself, so
// nothing is copied. (w > 1.)
template <class Op>
QUORVEL_LANE_INLINE void finish_window_column(double* column, double* span, int n, int w) {
  combine<Op>(span, column, column + 1, n - 1);
  finish_spans<Op>(span, column, n, w);
}

// The same for a column whose cross-column extrema are op(a, b), never
// stored: the first doubling pass joins them on the fly. Only the interior
// of `out` is written; its border band is rewritten by the caller.
template <class Op>
QUORVEL_LANE_INLINE void finish_joined_column(const double* a, const double* b, double* span, double* out, int n,
                                              int w) {
  index_t i = 0;
  for (; i + lane_count <= n - 1; i += lane_count)
    store_lanes(span + i, Op::lanes(Op::lanes(load_lanes(a + i), load_lanes(b + i)),
                                    Op::lanes(load_lanes(a + i + 1), load_lanes(b + i + 1))));
  for (; i < n - 1; ++i) span[i] = Op::scalar(Op::scalar(a[i], b[i]), Op::scalar(a[i + 1], b[i + 1]));
  finish_spans<Op>(span, out, n, w);
}

// Across columns, blocks of w: a window starting at block start b is the
// block's suffix extremum at b; any other window is a suffix of its first
// block joined with a prefix of the next. Suffixes are built in place in the
// result column of the window they start, each from the one to its right.
// Returns whether the input holds NaN (every input value is read here).
// (No lambdas here: they would not be compiled for the AVX2 clone.)
template <class Op>
QUORVEL_AVX2_CLONES bool separable_extremum(MatrixView in, int w, double* out) {
  const int nrow = in.nrow, ncol = in.ncol, h = (w - 1) / 2;
  std::vector<double> running(static_cast<std::size_t>(nrow)), spans(static_cast<std::size_t>(nrow));
  double* run = running.data();
  double* span = spans.data();
  const double* column = in.data;
  NanWatch nan;
  int b = 0;
  for (; b <= ncol - w; b += w) {
    // Suffix b + w − 1 is the column itself; suffixes of columns where no
    // window starts are kept in `run` only.
    const int right = b + w - 1;
    const double* suffix = column + index_t(right) * nrow;
    copy_input(right <= ncol - w ? out + index_t(right + h) * nrow : nullptr, suffix, nrow, nan);
    for (int c = right - 1; c >= b; --c) {
      double* dst = c <= ncol - w ? out + index_t(c + h) * nrow : run;
      combine_input<Op>(dst, suffix, column + index_t(c) * nrow, nrow, nan);
      suffix = dst;
    }
    if (w > 1) finish_window_column<Op>(out + index_t(b + h) * nrow, span, nrow, w);
    // Windows starting at b + 1 .. b + w − 1 end in columns b + w .. b + 2w − 2.
    const int last = std::min(b + 2 * w - 2, ncol - 1);
    const double* prefix = nullptr;
    for (int c = b + w; c <= last; ++c) {
      const double* source = column + index_t(c) * nrow;
      if (c == b + w) prefix = source;
      else {
        combine<Op>(run, prefix, source, nrow);
        prefix = run;
      }
      double* target = out + index_t(c - h) * nrow;
      finish_joined_column<Op>(target, prefix, span, target, nrow, w);
    }
  }
  // Columns after the last block were read only by the prefixes above.
  for (int c = b; c < ncol; ++c) copy_input(nullptr, column + index_t(c) * nrow, nrow, nan);
  return nan.seen();
}

}  // namespace

bool extremum_filter(MatrixView in, int w, Extremum which, double* out) {
  if (which == Extremum::min) return separable_extremum<MinOf>(in, w, out);
  return separable_extremum<MaxOf>(in, w, out);
}

namespace {

QUORVEL_AVX2_CLONES bool scan_for_nan(MatrixView in) {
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
