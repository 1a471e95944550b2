#include "filters/rank.h"
#include "core/interface.h"

#include "core/interrupt.h"
#include "core/threads.h"
#include "core/total_order.h"
#include "core/window_frame.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"

#include <algorithm>
#include <vector>

namespace quorvel {

namespace {

void gather(const double* centre, const std::vector<index_t>& offsets, double* values) {
  for (std::size_t m = 0; m < offsets.size(); ++m) values[m] = centre[offsets[m]];
}

// Hands the gathered window of every pixel that `visit` names to `pixel`,
// which returns the pixel's result. Windows of NaN can be most of a large
// image, each w² values: the work is counted towards an interrupt check.
template <class Visit, class Pixel>
void by_window(MatrixView in, int w, double* out, Visit&& visit, Pixel&& pixel) {
  const std::vector<index_t> offsets = square_window_offsets(w, in.nrow);
  std::vector<double> values(offsets.size());
  WorkPoll poll;
  visit([&](index_t idx) {
    gather(in.data + idx, offsets, values.data());
    out[idx] = pixel(idx, values.data(), index_t(values.size()));
    poll.add(index_t(values.size()));
  });
}

template <class Pixel>
void every_window(MatrixView in, int w, double* out, Pixel&& pixel) {
  const int h = (w - 1) / 2;
  by_window(in, w, out, [&](auto&& f) { for_each_interior(in.nrow, in.ncol, h, h, f); }, pixel);
}

// The reference rules for one gathered window v[0..n−1] (reordered).
struct OrderRule {
  index_t rank;
  double operator()(index_t, double* v, index_t n) const { return select_rank(v, n, rank); }
};

struct SnapRule {
  const double* data;
  index_t k;
  double operator()(index_t idx, double* v, index_t n) const {
    const double lo = select_rank(v, n, k);
    // After selecting rank k the upper rank lies on its known side.
    const index_t upper = n - 1 - k;
    double hi = lo;
    if (upper > k) hi = select_rank(v + k + 1, n - k - 1, upper - k - 1);
    if (upper < k) hi = select_rank(v, k, upper);
    return snap_to_nearer(data[idx], lo, hi);
  }
};

struct RunningMaxRule {
  double operator()(index_t, const double* v, index_t n) const {
    double d = v[0];
    for (index_t m = 1; m < n; ++m)
      if (v[m] > d) d = v[m];
    return d;
  }
};

// Ranks lo and hi of every window of numbers, by the fastest exact kernel
// for the window size (the thresholds are measured by bench/kernel_bench.cpp,
// which times the kernels on both sides of each).
// The tile kernels split their tiles over the pool, the others slices of
// columns (every result is an exact selection, the same in any split).
void fast_rank_pair(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  const int h = (w - 1) / 2;
  const index_t column_work = index_t(in.nrow) * w * w;
  if (w <= network_max_w)
    split_interior_columns(in, h, out, column_work, [&](MatrixView slice, double* slice_out) {
      pruned_network_filter(slice, w, lo, hi, snap, slice_out);
    });
  else if (w <= column_tile_max_w) column_tile_filter(in, w, lo, hi, snap, out);
  else if (w <= binned_max_w) binned_tile_filter(in, w, lo, hi, snap, out);
  else
    split_interior_columns(in, h, out, column_work, [&](MatrixView slice, double* slice_out) {
      sorted_blocks_filter(slice, w, lo, hi, snap, slice_out);
    });
}

// A fixed median kernel over slices of columns; whether it saw NaN.
template <class Kernel>
bool fixed_median(MatrixView in, int w, double* out, Kernel&& kernel) {
  return split_interior_columns(in, (w - 1) / 2, out, index_t(in.nrow) * (w + 1), kernel);
}

// The kernels read NaN as +Inf (the extrema: as the key that cannot win), so
// each window's value is right unless the wanted rank falls among the
// window's NaN: `need` NaN or more, for rank area − need.
void mark_missing_windows(MatrixView in, int w, index_t need, const NanBlocks& blocks, double* out) {
  const double missing = missing_value();
  for_each_nan_window(in, w, need, blocks, [&](index_t idx) { out[idx] = missing; });
}

}  // namespace

void order_statistic_filter_reference(MatrixView in, int w, index_t rank, double* out) {
  every_window(in, w, out, OrderRule{rank});
}

void minmax_snap_filter_reference(MatrixView in, int w, index_t k, double* out) {
  every_window(in, w, out, SnapRule{in.data, k});
}

void running_max_filter_reference(MatrixView in, int w, double* out) { every_window(in, w, out, RunningMaxRule{}); }

// Each case goes to the kernel that measured fastest for it: separable
// extrema for the two ends, fixed networks for the 3 × 3, 5 × 5 and 7 × 7
// medians (shared sorted columns), generated plans of shared merges for the
// medians from 9 × 9 on, a pruned network for other ranks of small
// windows, ranked tiles with counts per column beyond, ranked tiles with
// binned histograms for large windows (sorted blocks for windows too large
// for a tile).
void order_statistic_filter(MatrixView in, int w, index_t rank, double* out) {
  // A window of one value is that value, NaN included.
  if (w == 1) {
    std::copy(in.data, in.data + in.size(), out);
    return;
  }
  const index_t area = index_t(w) * w;
  // The extremum kernels note where NaN lies while reading the input, the
  // fixed median kernels whether there is any; the others leave that to a
  // scan.
  NanBlocks blocks(in);
  const auto scan_if = [&](bool saw_nan) {
    if (saw_nan) blocks.scan(in);
  };
  if (rank == 0) extremum_filter(in, w, Extremum::min, out, blocks);
  else if (rank == area - 1) extremum_filter(in, w, Extremum::max, out, blocks);
  else if (w == 3 && rank == 4) scan_if(fixed_median(in, 3, out, median3x3_filter));
  else if (w == 5 && rank == 12) scan_if(fixed_median(in, 5, out, median5x5_filter));
  else if (w == 7 && rank == 24) scan_if(fixed_median(in, 7, out, median7x7_filter));
  else if (w >= separable_median_min_w && w <= separable_median_max_w && rank == (area - 1) / 2)
    scan_if(fixed_median(in, w, out, [w](MatrixView m, double* o) { return median_separable_filter(m, w, o); }));
  else {
    fast_rank_pair(in, w, rank, rank, false, out);
    blocks.scan(in);
  }
  mark_missing_windows(in, w, area - rank, blocks, out);
}

// Where the rank-k value is missing the snap gives it; where only the other
// one is, the kernel's +Inf in its place already lost the snap.
void minmax_snap_filter(MatrixView in, int w, index_t k, double* out) {
  const index_t area = index_t(w) * w;
  fast_rank_pair(in, w, k, area - 1 - k, true, out);
  NanBlocks blocks(in);
  blocks.scan(in);
  mark_missing_windows(in, w, area - k, blocks, out);
}

// The maximum of the window's numbers, except where the top-left value, the
// running rule's seed, is NaN: nothing is greater than it, so it stays.
void running_max_filter(MatrixView in, int w, double* out) {
  NanBlocks blocks(in);
  if (!extremum_filter(in, w, Extremum::max, out, blocks)) return;
  const int span = w - 1, h = span / 2;
  for_each_nan(in, blocks, [&](int i, int j) {
    if (i + span < in.nrow && j + span < in.ncol)
      out[index_t(i + h) + index_t(j + h) * in.nrow] = in.data[i + index_t(j) * in.nrow];
  });
}

namespace {

index_t window_area(int w) { return index_t(w) * w; }

}  // namespace

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP median_filter(SEXP M, SEXP w) {
  QUORVEL_BEGIN
  const SquareWindowCall call = square_window_call(M, w);
  return square_window_result(call, BorderBand::copied, [](MatrixView in, int size, double* out) {
    order_statistic_filter(in, size, (window_area(size) - 1) / 2, out);
  });
  QUORVEL_END
}

QUORVEL_EXPORT SEXP order_filter(SEXP M, SEXP w, SEXP k) {
  QUORVEL_BEGIN
  int order = 0;
  const SquareWindowCall call = square_window_call(M, w, [&] { order = read_int(k, "order"); });
  if (order < 1 || order > window_area(call.w)) fail("invalid order");
  return square_window_result(call, BorderBand::copied, [&](MatrixView in, int size, double* out) {
    order_statistic_filter(in, size, index_t(order) - 1, out);
  });
  QUORVEL_END
}

QUORVEL_EXPORT SEXP max_filter(SEXP M, SEXP w) {
  QUORVEL_BEGIN
  const SquareWindowCall call = square_window_call(M, w);
  return square_window_result(call, BorderBand::copied, running_max_filter);
  QUORVEL_END
}

QUORVEL_EXPORT SEXP minmax_filter(SEXP M, SEXP w, SEXP k) {
  QUORVEL_BEGIN
  int rank = 0;
  const SquareWindowCall call = square_window_call(M, w, [&] { rank = read_int(k, "k"); });
  if (rank < 0 || rank >= window_area(call.w)) fail("k must lie in 0..w*w-1");
  return square_window_result(call, BorderBand::copied, [&](MatrixView in, int size, double* out) {
    minmax_snap_filter(in, size, rank, out);
  });
  QUORVEL_END
}
