#include "core/lanes.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"

#include <algorithm>
#include <limits>

namespace quorvel {

namespace {

// `clean` reads a NaN as the key that can never win: +Inf for the minimum,
// −Inf for the maximum (x < Inf and x > −Inf fail for NaN only), so the
// extremum is that of the window's numbers; the caller marks the windows
// where NaN decides.
struct MinOf {
  template <class T>
  QUORVEL_LANE_INLINE static T of(T a, T b) { return min_of(a, b); }
  template <class T>
  QUORVEL_LANE_INLINE static T clean(T x) { return min_of(x, splat<T>(std::numeric_limits<double>::infinity())); }
};

struct MaxOf {
  template <class T>
  QUORVEL_LANE_INLINE static T of(T a, T b) { return max_of(a, b); }
  template <class T>
  QUORVEL_LANE_INLINE static T clean(T x) { return max_of(x, splat<T>(-std::numeric_limits<double>::infinity())); }
};

// dst[i] = op(a[i], b[i]) for i < n; dst may alias a or b element for element.
template <class Op>
QUORVEL_LANE_INLINE void combine(double* dst, const double* a, const double* b, index_t n) {
  index_t i = 0;
  for (; i + width<v4d> <= n; i += width<v4d>) store(dst + i, Op::of(load<v4d>(a + i), load<v4d>(b + i)));
  for (; i < n; ++i) dst[i] = Op::of(a[i], b[i]);
}

// Extrema of the w rows starting at each row of one band of an input column:
// dst[i] = op(x[i..i+w−1]) for i < n − w + 1, by doubling spans in `span`
// (n values). Every x[i] is watched for NaN, by blocks of rows: the band
// starts at row `top` of column `column`.
template <class Op>
QUORVEL_LANE_INLINE void column_extrema(const double* x, int n, int w, double* span, double* dst, NanBlocks& blocks,
                                        int top, int column) {
  if (w == 1) {
    in_nan_blocks(n, top, column, blocks, [&](index_t first, index_t end, NanWatch& nan) QUORVEL_LAMBDA_INLINE {
      index_t i = first;
      for (; i + width<v4d> <= end; i += width<v4d>) {
        const v4d v = load<v4d>(x + i);
        nan.see(v);
        store(dst + i, Op::clean(v));
      }
      for (; i < end; ++i) {
        nan.see(x[i]);
        dst[i] = Op::clean(x[i]);
      }
    });
    return;
  }
  in_nan_blocks(n - 1, top, column, blocks, [&](index_t first, index_t end, NanWatch& nan) QUORVEL_LAMBDA_INLINE {
    index_t i = first;
    for (; i + width<v4d> <= end; i += width<v4d>) {
      const v4d v = load<v4d>(x + i);
      nan.see(v);
      store(span + i, Op::of(Op::clean(v), Op::clean(load<v4d>(x + i + 1))));
    }
    for (; i < end; ++i) {
      nan.see(x[i]);
      span[i] = Op::of(Op::clean(x[i]), Op::clean(x[i + 1]));
    }
  });
  if (x[n - 1] != x[n - 1]) blocks.note(column, top + n - 1);
  int covered = 2;
  while (2 * covered <= w) {
    // Ascending in place: span[i + covered] is read before it is rewritten.
    combine<Op>(span, span, span + covered, n - 2 * covered + 1);
    covered *= 2;
  }
  // Two overlapping spans of `covered` rows cover the w rows.
  combine<Op>(dst, span, span + (w - covered), n - w + 1);
}

// Column extrema of band column c, among two blocks of w slots of m values.
QUORVEL_LANE_INLINE double* extrema_slot(double* slots, int c, int w, int m) {
  return slots + index_t((c / w) % 2 * w + c % w) * m;
}

// The window extrema of one band of rows: input rows [0, n) of every column
// (stride nrow) give output rows h .. n − 1 − h. Column extrema first; across
// columns, blocks of w (van Herk / Gil-Werman): a window starting at a block
// start is that block's suffix extremum, any other is the suffix of its first
// block joined with the prefix of the next. `slots` holds two blocks of column
// extrema (the last complete one, turned into its suffixes, and the one being
// read), `prefix` the running prefix, `span` one column's spans.
template <class Op>
QUORVEL_LANE_INLINE void band_extrema(const double* in, int nrow, int ncol, int n, int w, double* out,
                                      double* slots, double* prefix, double* span, NanBlocks& blocks, int top) {
  const int m = n - w + 1, h = (w - 1) / 2;
  for (int c = 0; c < ncol; ++c) {
    const int position = c % w;
    double* extrema = extrema_slot(slots, c, w, m);
    column_extrema<Op>(in + index_t(c) * nrow, n, w, span, extrema, blocks, top, c);
    if (c >= w && position < w - 1) {
      // The window starting at c − w + 1 ends here, in the block after its first.
      const double* joined = extrema;
      if (position > 0) {
        combine<Op>(prefix, position == 1 ? extrema_slot(slots, c - 1, w, m) : prefix, extrema, m);
        joined = prefix;
      }
      const int start = c - w + 1;
      combine<Op>(out + index_t(start + h) * nrow + h, extrema_slot(slots, start, w, m), joined, m);
    }
    if (position == w - 1) {
      // Block complete: suffixes in place, right to left; the block's own
      // window (the suffix at its start) goes straight to the result.
      const int start = c - w + 1;
      for (int s = c - 1; s > start; --s)
        combine<Op>(extrema_slot(slots, s, w, m), extrema_slot(slots, s, w, m), extrema_slot(slots, s + 1, w, m), m);
      double* target = out + index_t(start + h) * nrow + h;
      const double* first = extrema_slot(slots, start, w, m);
      if (w == 1) std::copy(first, first + m, target);
      else combine<Op>(target, first, extrema_slot(slots, start + 1, w, m), m);
    }
  }
}

// Small windows directly: each column's extremum over W rows is formed once,
// kept in a ring for the W − 1 windows after it, and joined with the newest
// column's. More operations per pixel than the blocks above, but on fewer
// passes over memory: faster up to W = extremum_direct_max_w.
template <class Op, int W, class T>
QUORVEL_LANE_INLINE void direct_step(const double* x, double* const* ring, int oldest, double* dst, index_t i,
                                     NanWatch& nan) {
  const T top = load<T>(x + i);
  nan.see(top);
  T latest = Op::clean(top);
#pragma GCC unroll 16
  for (int r = 1; r < W; ++r) latest = Op::of(latest, Op::clean(load<T>(x + i + r)));
  T window = latest;
#pragma GCC unroll 16
  for (int k = 0; k < W - 1; ++k) window = Op::of(window, load<T>(ring[k] + i));
  store(dst + i, window);
  store(ring[oldest] + i, latest);
}

template <class Op, int W>
QUORVEL_LANE_INLINE void band_extrema_direct(const double* in, int nrow, int ncol, int n, double* out,
                                             double* scratch, NanBlocks& blocks, int top) {
  constexpr int h = (W - 1) / 2;
  const index_t m = n - W + 1;
  double* ring[W - 1];
  for (int k = 0; k < W - 1; ++k) ring[k] = scratch + k * m;
  // Until the ring is full the "window" is not one: it goes to a line of
  // scratch after the ring.
  double* const unused = scratch + (W - 1) * m;
  for (int c = 0; c < ncol; ++c) {
    const double* x = in + index_t(c) * nrow;
    for (int r = n - W + 1; r < n; ++r)
      if (x[r] != x[r]) blocks.note(c, top + r);
    double* dst = c >= W - 1 ? out + index_t(c - h) * nrow + h : unused;
    const int oldest = c % (W - 1);
    in_nan_blocks(m, top, c, blocks, [&](index_t first, index_t end, NanWatch& nan) QUORVEL_LAMBDA_INLINE {
      index_t i = first;
      for (; i + width<v4d> <= end; i += width<v4d>) direct_step<Op, W, v4d>(x, ring, oldest, dst, i, nan);
      for (; i < end; ++i) direct_step<Op, W, double>(x, ring, oldest, dst, i, nan);
    });
  }
}

// Bands of rows keep every intermediate of a band in cache, so the input is
// read once (with a halo of w − 1 rows per band) and the result written once.
// Every input value is read here, so the NaN blocks are noted on the way.
static_assert(extremum_band_rows % nan_block == 0, "bands start at a NaN block");
template <class Op>
QUORVEL_AVX2_CLONES void separable_extremum(MatrixView in, int w, int direct_max_w, double* out, NanBlocks& blocks) {
  const int band = extremum_band_rows + w - 1;
  const int n_max = std::min(band, in.nrow), m_max = n_max - w + 1;
  std::vector<double> slots(std::size_t(2) * w * m_max), prefix(static_cast<std::size_t>(m_max)),
      span(static_cast<std::size_t>(n_max));
  // (the next band's top in index_t: it may pass INT_MAX)
  for (index_t next = 0; next + w <= in.nrow; next += extremum_band_rows) {
    const int top = int(next), n = std::min(band, in.nrow - top);
    const double* band_in = in.data + top;
    double* band_out = out + top;
    switch (w <= direct_max_w ? w : 0) {
      case 3: band_extrema_direct<Op, 3>(band_in, in.nrow, in.ncol, n, band_out, slots.data(), blocks, top); break;
      case 5: band_extrema_direct<Op, 5>(band_in, in.nrow, in.ncol, n, band_out, slots.data(), blocks, top); break;
      case 7: band_extrema_direct<Op, 7>(band_in, in.nrow, in.ncol, n, band_out, slots.data(), blocks, top); break;
      case 9: band_extrema_direct<Op, 9>(band_in, in.nrow, in.ncol, n, band_out, slots.data(), blocks, top); break;
      default:
        band_extrema<Op>(band_in, in.nrow, in.ncol, n, w, band_out, slots.data(), prefix.data(), span.data(), blocks, top);
    }
  }
}

}  // namespace

bool extremum_filter(MatrixView in, int w, Extremum which, double* out, NanBlocks& blocks, int direct_max_w) {
  if (which == Extremum::min) opaque_kernel(separable_extremum<MinOf>)(in, w, direct_max_w, out, blocks);
  else opaque_kernel(separable_extremum<MaxOf>)(in, w, direct_max_w, out, blocks);
  return blocks.any();
}

bool extremum_filter(MatrixView in, int w, Extremum which, double* out, int direct_max_w) {
  NanBlocks blocks(in);
  return extremum_filter(in, w, which, out, blocks, direct_max_w);
}

}  // namespace quorvel
