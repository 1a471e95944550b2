// The fast kernels behind the rank filters (filters/rank.cpp picks one per
// case), one file each in this folder, and the thresholds between them. Each
// writes the interior of `out` only and gives exactly the value of the
// reference path for the window with every NaN read as +Inf (the extrema: as
// the key that cannot win); the dispatcher then marks the windows whose
// wanted rank falls among their NaN (filters/rank/nan_windows.h).
#pragma once

#include "core/blocks.h"
#include "core/interrupt.h"
#include "core/matrix_view.h"
#include "core/threads.h"

#include <algorithm>

namespace quorvel {

class NanBlocks;
enum class Extremum { min, max };

// Window minimum or maximum, separable, in bands of extremum_band_rows output
// rows: up to w = direct_max_w each column's extremum over w rows joined
// directly with the w − 1 before it; beyond, doubling spans down each column
// and van Herk / Gil-Werman blocks across columns. Direct joins exist for
// w = 3, 5, 7 and 9 (a larger direct_max_w takes the blocks beyond 9); the
// benchmark times both at w = 7 and 9 ("kernel max_filter w=9 direct" and
// "… blocks"). Scratch: about (2w + 2) × (extremum_band_rows + w) doubles.
// Notes the blocks of the matrix that hold NaN in `blocks` while reading it,
// and returns whether there are any (as holds_nan).
constexpr int extremum_band_rows = 2048;
constexpr int extremum_direct_max_w = 9;
bool extremum_filter(MatrixView in, int w, Extremum which, double* out, NanBlocks& blocks,
                     int direct_max_w = extremum_direct_max_w);
bool extremum_filter(MatrixView in, int w, Extremum which, double* out, int direct_max_w = extremum_direct_max_w);

// Order statistics of ranks lo and hi (0-based, lo may equal hi) of every window,
// from sorted blocks of window columns slid down the matrix (see the source),
// `group` neighbouring window columns sharing one block (clamped to 1..w − 1).
// With `snap` the result is the one nearer the centre value (ties to lo),
// otherwise the rank-lo value. Scratch: O(w²) keys. Any w; chosen beyond
// binned_max_w, with groups of a fifth of w (at least 4): the kernel
// benchmark times that group against a quarter and a sixth of w at w = 195.
inline int sorted_blocks_group(int w) { return w / 5 > 4 ? w / 5 : 4; }
void sorted_blocks_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out, int group);
inline void sorted_blocks_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  sorted_blocks_filter(in, w, lo, hi, snap, out, sorted_blocks_group(w));
}

// The same contract, by tiles of outputs whose inputs are ranked once: every
// column of a tile's inputs keeps the bits of its ranks in the window's rows
// and counts of them per word of 64 ranks and below every lane of 256, the
// window's counts are the sums over its columns (a step along a row adds one
// column and takes one away), and the wanted rank is found from them in a
// fixed number of steps, without a branch, whatever the rank and the values
// (see the source). Tiles of up to column_tile_side(w)² outputs
// (column_tile_default_side, measured against 40 and 56: "kernel
// median_filter w=15 column tiles side=40" and "… side=56", and at w = 7,
// 31), cut as evenly as the matrix allows; a tile's inputs, (side + w − 1)²
// of them, number at most column_region_max (ranks compare as 16-bit lanes),
// so w ≤ 119, and from w = 73 on the side shrinks to fit. Chosen for
// network_max_w < w ≤ column_tile_max_w (but for the medians the separable
// kernel takes): faster than the binned tiles up to about w = 67 ("kernel
// median_filter w=67 column tiles" against "… binned tiles", and at w = 69).
// Windows of at most 255 inputs (w ≤ 15) in regions of at most 128 words of
// ranks keep their counts per word cumulative in bytes and find the word in
// one step, without the lanes of 256 (at w = 15 a fifth faster: "kernel
// median_filter w=15 column tiles", and at w = 9).
// Scratch, for a region of n = (side + w − 1)² inputs: 30 n bytes for the
// ranking and about n (side + w − 1) / 8 for the columns' bits and counts:
// 0.6 MB at w = 67.
constexpr int column_tile_default_side = 48;
constexpr index_t column_region_max = 14335;
constexpr int column_tile_max_w = 67;
// The largest side up to `side` whose region fits.
int column_tile_side(int w, int side = column_tile_default_side);
void column_tile_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out, int side);
inline void column_tile_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  column_tile_filter(in, w, lo, hi, snap, out, column_tile_side(w));
}

// The same contract, by tiles of outputs whose inputs are ranked once, for
// large windows: the ranks are cut into bins and the bins into groups of 32;
// every column of a tile's inputs keeps, over the window's rows, its count
// below every group and, within each group, below every bin. A step along a
// row adds one column's group counts to the window's and takes another's
// away (work in proportion to the groups, not to w); the wanted rank's group
// is found by comparing all group counts at once, its bin from the window's
// bin counts of that group alone (summed when first asked for in a row of
// windows, then carried along it), and the rank among the bin's members by
// their rows and columns. Up to w = binned_narrow_max_w group counts are 16-bit
// (64 groups) and a column's bin counts 8-bit, beyond 32-bit (32 groups) and
// 16-bit. Tiles of up to binned_tile_side(w)² outputs, about 2w (measured
// against 1.5w and 2.5w at w = 77, 127, 193 and 255: "kernel median_filter
// w=N binned tiles"), whose inputs must number at most binned_region_max²
// (rows and columns in 10 bits each): w up to binned_max_w, sorted blocks
// beyond. Chosen for column_tile_max_w < w ≤ binned_max_w. Scratch, for a
// region of n = (side + w − 1)² ≤ 2^20 inputs: 40 n bytes for the ranking and
// about 2 KB per column of the region for the counts: 18 MB at w = 255, at
// most 43 MB.
constexpr int binned_region_max = 1024;
constexpr int binned_max_w = binned_region_max - 16 + 1;
constexpr int binned_narrow_max_w = 255;
int binned_tile_side(int w);
void binned_tile_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out);

// The same contract, from a comparator network pruned to the wanted ranks and
// run on a batch of pixels down a column at once. Any w; chosen up to
// network_max_w, where it measured faster than the column tiles ("kernel
// order_filter w=3 k=2 pruned network" against "… tiles", and at w = 5).
constexpr int network_max_w = 3;
void pruned_network_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out);

// 7 × 7 median from sorted window columns and sorted pairs of columns shared
// between four neighbouring windows, in bands of rows. Returns whether the
// matrix holds NaN. Measured faster than the column tiles ("kernel
// median_filter w=7 network" against "… column tiles"). Eight lanes where the
// CPU has AVX-512, four otherwise; the four-lane build is exposed for the
// tests.
bool median7x7_filter(MatrixView in, double* out);
bool median7x7_filter_four_lanes(MatrixView in, double* out);

// Medians of w × w windows for separable_median_min_w ≤ w ≤
// separable_median_max_w (odd), from sorted window columns, aligned blocks of
// neighbouring columns merged once and shared, and steps of neighbouring
// windows merging what they hold in common once, every merge pruned to the
// ranks that can be the median (tools/median-separable-network.py). Returns
// whether the matrix holds NaN. Faster than the column tiles at w = 9 and 11
// ("kernel median_filter w=N separable network" against "… column tiles":
// 2.1–2.7× at w = 9, 1.2–1.7× at 11); plans of the same kind for 13 × 13 and
// 15 × 15 took 0.97–1.08× and 1.27× the tiles' time and are not built.
// Eight lanes where the CPU has AVX-512, four otherwise; the four-lane build
// is exposed for the tests ("… w=9 four lanes").
constexpr int separable_median_min_w = 9;
constexpr int separable_median_max_w = 11;
bool median_separable_filter(MatrixView in, int w, double* out);
bool median_separable_filter_four_lanes(MatrixView in, int w, double* out);

// 5 × 5 median from sorted window columns shared between windows. Returns
// whether the matrix holds NaN. Eight lanes where the CPU has AVX-512, four
// otherwise; the four-lane build is exposed for the tests.
bool median5x5_filter(MatrixView in, double* out);
bool median5x5_filter_four_lanes(MatrixView in, double* out);

// 3 × 3 median: each column's three rows sorted once and shared by the
// windows holding them; a window's median is the middle of the largest column
// minimum, the middle column median and the smallest column maximum. Returns
// whether the matrix holds NaN, found while reading it. Eight lanes where the
// CPU has AVX-512 (measured 11% faster: the kernel benchmark's rows
// "median_filter w=3" and "… four lanes"), four otherwise; the four-lane
// build is exposed for the tests.
bool median3x3_filter(MatrixView in, double* out);
bool median3x3_filter_four_lanes(MatrixView in, double* out);

// The snap rule of minmax_filter: hi only when strictly nearer.
inline double snap_to_nearer(double x, double lo, double hi) { return (x - lo) > (hi - x) ? hi : lo; }

// ---- scratch ------------------------------------------------------------------

// Distance between scratch arrays of `rows` values that a kernel streams side
// by side: padded so that the streams do not fall into the same cache sets
// when rows is a power of two.
inline index_t padded_stride(int rows) { return (index_t(rows) + 7) / 8 * 8 + 24; }

// A network kernel over a band of centre rows: kernel(in, first, end,
// scratch, out, poll, +Inf) computes centre rows first .. end − 1 of every
// column and returns whether one of them held NaN.
using BandKernel = bool (*)(MatrixView, int, int, double*, double*, WorkPoll&, double);

// Runs `kernel` over bands of at most `band` centre rows (h rows in from
// either end; the last band overlaps the one before where the rows do not
// divide), so that its scratch stays within the caches. Returns whether the
// matrix holds NaN: the first and last h rows of every column, which no band
// watches, are read here.
bool by_row_bands(MatrixView in, int h, int band, double* scratch, double* out, BandKernel kernel);

// Sides of n outputs cut into tiles of at most `side`, as even as they go, so
// that no thin last tile ranks a whole region for a few outputs.
inline int even_side(int n, int side) {
  const int tiles = (n + side - 1) / side;
  return (n + tiles - 1) / tiles;
}

// Calls tile(scratch, top, left, rows, cols, first) for the tiles of at most
// tile_rows × tile_cols outputs of a w × w filter of `in`, polling for Ctrl-C
// before each: (top, left) is the top-left input of the tile's first window,
// rows × cols its outputs, and `first` the index of its first output in the
// matrix. The tiles are split over the pool, in pieces of consecutive tiles
// (a column of tiles at a time), each piece with the scratch that
// make_scratch() gives it.
template <class MakeScratch, class Tile>
void for_each_tile(MatrixView in, int w, int tile_rows, int tile_cols, MakeScratch&& make_scratch, Tile&& tile) {
  const int h = (w - 1) / 2, out_rows = in.nrow - w + 1, out_cols = in.ncol - w + 1;
  if (out_rows <= 0 || out_cols <= 0) return;
  const index_t down = (index_t(out_rows) + tile_rows - 1) / tile_rows;
  const index_t across = (index_t(out_cols) + tile_cols - 1) / tile_cols;
  parallel_for(down * across, 1, [&](index_t begin, index_t end) {
    auto scratch = make_scratch();
    for (index_t t = begin; t < end; ++t) {
      const index_t left = t / down * tile_cols, top = t % down * tile_rows;
      poll_interrupt();
      tile(scratch, int(top), int(left), block_length(top, tile_rows, out_rows),
           block_length(left, tile_cols, out_cols), index_t(top + h) + index_t(left + h) * in.nrow);
    }
  });
}

}  // namespace quorvel
