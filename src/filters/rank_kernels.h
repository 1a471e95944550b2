// Fast kernels behind the rank filters. Each writes the interior of `out` only
// and gives exactly the value of the reference path for every window without
// NaN; windows holding NaN are recomputed by the reference path afterwards
// (see repair_nan_windows), so a kernel only has to stay memory-safe on them.
#pragma once

#include "core/lanes.h"
#include "core/matrix_view.h"
#include "filters/comparator_network.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel {

// ---- NaN windows ---------------------------------------------------------------

// True when some element of the matrix is NaN or NA.
bool holds_nan(MatrixView in);

// Calls f(idx) for every interior pixel whose w × w window holds a NaN, in
// column-major order. Scratch: nrow counters.
template <class F>
void for_each_nan_window(MatrixView in, int w, F&& f);

// NaN seen among the input values read so far. Kernels that read every input
// value anyway note NaN there, which spares a separate pass over the input.
struct NanWatch {
  v4l lanes = {0, 0, 0, 0};
  bool scalar = false;
  QUORVEL_LANE_INLINE void see(v4d x) { lanes |= (x != x); }
  QUORVEL_LANE_INLINE void see(double x) { scalar |= x != x; }
  QUORVEL_LANE_INLINE void see(v8d x) {
    v4d halves[2];
    std::memcpy(halves, &x, sizeof x);
    see(halves[0]);
    see(halves[1]);
  }
  QUORVEL_LANE_INLINE bool seen() const { return scalar || (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0; }
};

// ---- kernels ---------------------------------------------------------------------

enum class Extremum { min, max };

// Window minimum or maximum, separable, in bands of extremum_band_rows output
// rows: up to w = 9 each column's extremum over w rows joined directly with
// the w − 1 before it; beyond, doubling spans down each column and van Herk /
// Gil-Werman blocks across columns. Scratch: about (2w + 2) ×
// (extremum_band_rows + w) doubles. Returns whether the matrix holds NaN (as
// holds_nan), found while reading it.
constexpr int extremum_band_rows = 2048;
bool extremum_filter(MatrixView in, int w, Extremum which, double* out);

// Order statistics of ranks lo and hi (0-based, lo may equal hi) of every window,
// from sorted blocks of window columns slid down the matrix (see the source).
// With `snap` the result is the one nearer the centre value (ties to lo),
// otherwise the rank-lo value. Scratch: O(w²) keys. Any w; chosen beyond
// tile_max_w.
void sorted_window_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out);

// The same contract, by tiles of tile_side × tile_side outputs: the inputs
// under a tile are ranked once, and each window is a bit set over those
// ranks, slid a row or a column at a time. Ranks are 16-bit, so a tile's
// inputs, (tile_side + w − 1)² of them, must number at most 2^16: w up to
// tile_max_w. Scratch: O((tile_side + w)²).
constexpr int tile_side = 64;
constexpr int tile_max_w = 256 - tile_side + 1;
void tile_rank_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out);

// The same contract, from a comparator network pruned to the wanted ranks and
// run on a batch of pixels down a column at once. Any w; chosen up to
// network_max_w, where it measured faster than the tiles.
constexpr int network_max_w = 5;
void network_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out);

// 7 × 7 median by a network unrolled at compile time.
void median7x7_filter(MatrixView in, double* out);

// 5 × 5 median from sorted window columns shared between windows. Returns
// whether the matrix holds NaN. Eight lanes where the CPU has AVX-512, four
// otherwise; the four-lane build is exposed for the tests.
bool median5x5_filter(MatrixView in, double* out);
bool median5x5_filter_four_lanes(MatrixView in, double* out);

// 3 × 3 median: each column's three rows sorted once and shared by the
// windows holding them; a window's median is the middle of the largest column
// minimum, the middle column median and the smallest column maximum. Returns
// whether the matrix holds NaN, found while reading it. Eight lanes where the
// CPU has AVX-512 (measured 11% faster), four otherwise; the four-lane build
// is exposed for the tests.
bool median3x3_filter(MatrixView in, double* out);
bool median3x3_filter_four_lanes(MatrixView in, double* out);

// ---- scratch --------------------------------------------------------------------------

// Distance between scratch arrays of `rows` values that a kernel streams side
// by side: padded so that the streams do not fall into the same cache sets
// when rows is a power of two.
inline index_t padded_stride(int rows) { return (index_t(rows) + 7) / 8 * 8 + 24; }

// ---- keys --------------------------------------------------------------------------

// Bits of a double as a signed integer whose order is the numeric order, with
// −0 before +0; equal keys are identical doubles. Its own inverse.
inline std::int64_t order_key(double x) {
  std::int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits ^ ((bits >> 63) & INT64_MAX);
}

inline double key_value(std::int64_t key) {
  const std::int64_t bits = key ^ ((key >> 63) & INT64_MAX);
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The snap rule of minmax_filter: hi only when strictly nearer.
inline double snap_to_nearer(double x, double lo, double hi) { return (x - lo) > (hi - x) ? hi : lo; }

// ---- template definitions ----------------------------------------------------------

template <class F>
void for_each_nan_window(MatrixView in, int w, F&& f) {
  if (!holds_nan(in)) return;
  const int h = (w - 1) / 2;
  // per_row[i]: NaN count of row i over the window's columns.
  std::vector<int> per_row(std::size_t(in.nrow), 0);
  auto add_column = [&](int c, int delta) {
    const double* col = in.data + index_t(c) * in.nrow;
    for (int i = 0; i < in.nrow; ++i) per_row[i] += (col[i] != col[i]) ? delta : 0;
  };
  for (int c = 0; c < w - 1; ++c) add_column(c, 1);
  for (int j = h; j < in.ncol - h; ++j) {
    add_column(j + h, 1);
    int count = 0;
    for (int i = 0; i < w - 1; ++i) count += per_row[i];
    const index_t column = index_t(j) * in.nrow;
    for (int i = h; i < in.nrow - h; ++i) {
      count += per_row[i + h];
      if (count > 0) f(column + i);
      count -= per_row[i - h];
    }
    add_column(j - h, -1);
  }
}

}  // namespace quorvel
