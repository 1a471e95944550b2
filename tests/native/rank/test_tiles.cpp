// The tile kernels of the rank filters (column and binned tiles) against the
// reference path, on shapes that cut tiles in every way and on values that
// stress the ranking of a tile's inputs (clusters far below the spread, long
// ties, lone outliers).
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace rank_test;

// The column tiles' kernel at its own tile side. Windows holding NaN are the
// dispatcher's to repair: the kernel need only survive them.
template <class Reference>
void expect_tile_matches(const TestMatrix& m, int w, index_t lo, index_t hi, bool snap, Reference&& reference,
                         const std::string& what) {
  expect_same_interior(
      m, w, [&](MatrixView in, double* out) { column_tile_filter(in, w, lo, hi, snap, out); }, reference,
      "column tiles " + what, NanWindows::skipped);
}

void expect_order_matches(const TestMatrix& m, int w, index_t rank, Values kind) {
  expect_tile_matches(
      m, w, rank, rank, false,
      [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, rank, out); },
      label(kind, m, w, rank, rank));
}

std::vector<index_t> ranks_of(int w, std::mt19937_64& rng) {
  const index_t n = index_t(w) * w, mid = (n - 1) / 2;
  std::vector<index_t> ranks = {0, mid, n - 1};
  if (n > 2) ranks.insert(ranks.end(), {1, n - 2, index_t(rng() % std::uint64_t(n))});
  return ranks;
}

// Output counts of 1, one short of a tile, a tile, a tile and one, several
// tiles with a partial last one, in either direction.
TEST(RankTiles, OrderStatisticOnShapesThatCutTiles) {
  std::mt19937_64 rng(21);
  for (int w : {1, 3, 7, 9, 15, 21, 31}) {
    const int side = column_tile_side(w);
    const int outputs[][2] = {{1, 1},        {side - 1, 3},     {side, side},
                              {side + 1, 2}, {5, 2 * side + 7}, {2 * side + 3, side + 1}};
    for (const auto& o : outputs) {
      const Values kind = numeric_kinds[rng() % (sizeof numeric_kinds / sizeof *numeric_kinds)];
      const TestMatrix m = make_matrix(o[0] + w - 1, o[1] + w - 1, kind, rng);
      for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, kind);
    }
  }
}

TEST(RankTiles, OrderStatisticOnEveryKindOfValues) {
  std::mt19937_64 rng(22);
  for (int w : {3, 5, 9, 15, 21, 31})
    for (Values kind : numeric_kinds) {
      const TestMatrix m = make_matrix(w + 30 + int(rng() % 50), w + 20 + int(rng() % 50), kind, rng);
      for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, kind);
    }
}

// Every rank of small windows: each ends in a lane and word of its own.
TEST(RankTiles, EveryRankOfSmallWindows) {
  std::mt19937_64 rng(23);
  for (int w : {3, 5, 7})
    for (Values kind : {Values::continuous, Values::few, Values::low_bits}) {
      const TestMatrix m = make_matrix(w + 70, w + 9, kind, rng);
      for (index_t k = 0; k < index_t(w) * w; ++k) expect_order_matches(m, w, k, kind);
    }
}

// The column tiles' largest windows: the last one the dispatcher gives them
// and the largest a region of theirs holds.
TEST(RankTiles, LargestWindowForATile) {
  std::mt19937_64 rng(24);
  for (int w : {column_tile_max_w, 119})
    for (Values kind : {Values::continuous, Values::clustered}) {
      const TestMatrix m = make_matrix(w + 4, w + 2, kind, rng);
      const index_t n = index_t(w) * w;
      for (index_t k : {index_t(0), (n - 1) / 2, n - 1}) expect_order_matches(m, w, k, kind);
    }
}

TEST(RankTiles, SnapToTheNearerOfTwoRanks) {
  std::mt19937_64 rng(25);
  for (int w : {3, 9, 15, 31})
    for (Values kind : {Values::continuous, Values::few, Values::specials, Values::clustered}) {
      const TestMatrix m = make_matrix(w + column_tile_side(w) + 5, w + 12, kind, rng);
      const index_t n = index_t(w) * w;
      for (index_t k : {index_t(0), index_t(1), (n - 1) / 2, n - 2}) {
        expect_tile_matches(
            m, w, k, n - 1 - k, true,
            [&](MatrixView in, double* out) { minmax_snap_filter_reference(in, w, k, out); },
            "snap " + label(kind, m, w, k, n - 1 - k));
      }
    }
}

// NaN and NA rank as +Inf inside a tile: windows without them stay exact,
// and the dispatcher repairs the others.
TEST(RankTiles, WindowsWithoutNanStayExactBesideNan) {
  std::mt19937_64 rng(26);
  for (int w : {9, 13}) {
    const TestMatrix m = make_matrix(w + column_tile_side(w) + 10, w + 40, Values::sparse_nan, rng);
    for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, Values::sparse_nan);
  }
  for (int w : {9, 13}) {
    const TestMatrix m = make_matrix(w + column_tile_side(w) + 10, w + 40, Values::sparse_nan, rng);
    const index_t mid = (index_t(w) * w - 1) / 2;
    std::vector<double> fast(m.data.size()), reference(m.data.size());
    order_statistic_filter(m.view(), w, mid, fast.data());
    order_statistic_filter_reference(m.view(), w, mid, reference.data());
    const int h = (w - 1) / 2;
    for_each_interior(m.nrow, m.ncol, h, h, [&](index_t idx) {
      EXPECT_TRUE(same_bits(fast[idx], reference[idx])) << "w=" << w << " pixel " << idx;
    });
  }
}

// A column tile's region as one tile of every count width the column tiles
// have (fine vectors of 32 words: 1 for regions below 2048 inputs, … 7 below
// column_region_max), each region a little short of its width's end, so
// that the last lane's counts are read past the region's last word. At
// w = 15 (225 inputs, the largest window whose counts per word go cumulative
// in bytes) the four narrowest widths take those byte counts and the others
// the coarse lanes; w = 17 takes the coarse lanes at every width.
TEST(RankTiles, ColumnTilesOfEveryCountWidth) {
  std::mt19937_64 rng(29);
  for (int w : {15, 17})
    for (int region : {45, 63, 77, 90, 101, 110, 119}) {
      const Values kind = region % 2 ? Values::continuous : Values::sorted_runs;
      const TestMatrix m = make_matrix(region, region, kind, rng);
      for (index_t k : ranks_of(w, rng))
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { column_tile_filter(in, w, k, k, false, out, region); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            "column tiles, one tile " + label(kind, m, w, k, k));
    }
}

// Tiles of a few outputs: many tile edges, last tiles of one row or column,
// on narrow and odd-shaped matrices.
TEST(RankTiles, ColumnTilesOfSmallSides) {
  std::mt19937_64 rng(30);
  const int shapes[][2] = {{0, 0}, {1, 40}, {40, 1}, {6, 17}, {23, 9}};
  for (int side : {1, 2, 3, 5})
    for (int w : {7, 9, 15})
      for (const auto& s : shapes) {
        const Values kind = numeric_kinds[rng() % (sizeof numeric_kinds / sizeof *numeric_kinds)];
        const TestMatrix m = make_matrix(w + s[0], w + s[1], kind, rng);
        const index_t n = index_t(w) * w;
        for (index_t k : {index_t(0), (n - 1) / 2, n - 1, index_t(rng() % std::uint64_t(n))})
          expect_same_interior(
              m, w, [&](MatrixView in, double* out) { column_tile_filter(in, w, k, k, false, out, side); },
              [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
              "column tiles of side " + std::to_string(side) + " " + label(kind, m, w, k, k));
      }
}

// A block of one value, larger than the windows and across tiles, in the
// middle of other values: windows all inside it, some inside, none.
TEST(RankTiles, ColumnTilesOverABlockOfEqualValues) {
  std::mt19937_64 rng(31);
  for (int w : {7, 15, 31, 45}) {
    const int side = column_tile_side(w);
    TestMatrix m = make_matrix(2 * side + w + 11, side + w + 20, Values::continuous, rng);
    for (int j = side / 2; j < m.ncol - 3; ++j)
      for (int i = side / 3; i < side / 3 + side + w; ++i) m.data[i + std::size_t(j) * m.nrow] = 0.5;
    for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, Values::constant);
    const index_t n = index_t(w) * w;
    expect_tile_matches(
        m, w, 2, n - 3, true,
        [&](MatrixView in, double* out) { minmax_snap_filter_reference(in, w, 2, out); },
        "snap " + label(Values::constant, m, w, 2, n - 3));
  }
}

// The binned tiles of the large windows, on the same shapes and values, and
// at sizes where a tile of outputs no longer fits beside its window.
TEST(RankTiles, BinnedTilesMatchReference) {
  std::mt19937_64 rng(28);
  auto binned = [](int w, index_t lo, index_t hi, bool snap) {
    return [=](MatrixView in, double* out) { binned_tile_filter(in, w, lo, hi, snap, out); };
  };
  const int outputs[][2] = {{1, 1}, {63, 3}, {64, 65}, {5, 2 * 64 + 7}, {2 * 64 + 3, 9}};
  for (int w : {1, 3, 9, 15, 31})
    for (const auto& o : outputs) {
      const Values kind = numeric_kinds[rng() % (sizeof numeric_kinds / sizeof *numeric_kinds)];
      const TestMatrix m = make_matrix(o[0] + w - 1, o[1] + w - 1, kind, rng);
      for (index_t k : ranks_of(w, rng))
        expect_same_interior(
            m, w, binned(w, k, k, false),
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            "binned " + label(kind, m, w, k, k));
    }
  for (int w : {5, 13, 97, 131})
    for (Values kind : {Values::continuous, Values::few, Values::specials, Values::clustered, Values::low_bits}) {
      const TestMatrix m = make_matrix(w + 20 + int(rng() % 9), w + 7 + int(rng() % 9), kind, rng);
      const index_t n = index_t(w) * w;
      for (index_t k : ranks_of(w, rng))
        expect_same_interior(
            m, w, binned(w, k, k, false),
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            "binned " + label(kind, m, w, k, k));
      for (index_t k : {index_t(0), index_t(2), (n - 1) / 2})
        expect_same_interior(
            m, w, binned(w, k, n - 1 - k, true),
            [&](MatrixView in, double* out) { minmax_snap_filter_reference(in, w, k, out); },
            "binned snap " + label(kind, m, w, k, n - 1 - k));
    }
}

// The order statistic of rank k of the window centred at idx with every NaN
// read as +Inf (the kernels' contract), by selection: cheap enough to check
// windows of the largest sizes one by one.
double window_rank(MatrixView in, int w, index_t idx, index_t k) {
  std::vector<double> window;
  for (index_t offset : square_window_offsets(w, in.nrow)) {
    const double x = in.data[idx + offset];
    window.push_back(std::isnan(x) ? std::numeric_limits<double>::infinity() : x);
  }
  std::nth_element(window.begin(), window.begin() + k, window.end());
  return window[std::size_t(k)];
}

// The binned tiles on matrices of several tiles each way and rows of windows
// long enough to carry bin counts far along them, with the bins of many ranks
// that large regions get, on either side of the count widths (16-bit groups
// and 8-bit bins up to binned_narrow_max_w, 32 and 16 bits beyond), and
// values tied across bins (few values), far below the spread (clustered),
// infinities and NaN (read as +Inf) and all NaN. Windows checked one by one:
// the interior's corners, its first column and row, the rows and columns
// where tiles meet, and random ones.
TEST(RankTiles, BinnedTilesOfLargeRegionsBySampledWindows) {
  std::mt19937_64 rng(33);
  const Values kinds[] = {Values::continuous, Values::few, Values::clustered, Values::specials, Values::with_nan};
  for (int w : {column_tile_max_w + 2, 127, binned_narrow_max_w, binned_narrow_max_w + 2})
    for (int all_nan = 0; all_nan < 2; ++all_nan) {
      const Values kind = all_nan ? Values::with_nan : kinds[rng() % (sizeof kinds / sizeof *kinds)];
      const int out_rows = 2 * binned_tile_side(w) + 7 + int(rng() % 9), out_cols = w / 2 + int(rng() % 9);
      TestMatrix m = make_matrix(out_rows + w - 1, out_cols + w - 1, kind, rng);
      if (all_nan)
        for (double& x : m.data) x = rng() % 2 ? R_NaN : NA_REAL;
      const int h = (w - 1) / 2;
      const int tile_rows = even_side(out_rows, binned_tile_side(w)), tile_cols = even_side(out_cols, binned_tile_side(w));
      std::vector<std::pair<int, int>> outputs = {{0, 0}, {out_rows - 1, 0}, {0, out_cols - 1}, {out_rows - 1, out_cols - 1}};
      for (int i = 0; i < out_rows; i += 7) outputs.push_back({i, 0});
      for (int j = 0; j < out_cols; j += 5) outputs.push_back({0, j});
      for (int t = tile_rows; t < out_rows; t += tile_rows)
        for (int j = 0; j < out_cols; j += 3) outputs.push_back({t - int(rng() % 2), j});
      for (int t = tile_cols; t < out_cols; t += tile_cols)
        for (int i = 0; i < out_rows; i += 11) outputs.push_back({i, t - int(rng() % 2)});
      for (int n = 0; n < 40; ++n) outputs.push_back({int(rng() % out_rows), int(rng() % out_cols)});
      const index_t n = index_t(w) * w, mid = (n - 1) / 2;
      for (index_t k : {index_t(0), index_t(1), mid, n - 2, n - 1, index_t(rng() % std::uint64_t(n))}) {
        const bool snap = k != mid && k < mid && kind != Values::with_nan;
        std::vector<double> out(m.data.size(), untouched);
        binned_tile_filter(m.view(), w, k, snap ? n - 1 - k : k, snap, out.data());
        const std::string what = std::string(snap ? "snap " : "") + label(kind, m, w, k, snap ? n - 1 - k : k) +
                                 (all_nan ? " all NaN" : "");
        int wrong = 0;
        for (const auto& o : outputs) {
          const index_t idx = index_t(o.first + h) + index_t(o.second + h) * m.nrow;
          double expected = window_rank(m.view(), w, idx, k);
          if (snap) expected = snap_to_nearer(m.data[idx], expected, window_rank(m.view(), w, idx, n - 1 - k));
          if (!acceptable(m.view(), w, idx, out[idx], expected) && wrong++ < 3)
            ADD_FAILURE() << what << ": output " << o.first << "," << o.second << " fast " << out[idx]
                          << " expected " << expected;
        }
        EXPECT_EQ(written_border(out, m.nrow, m.ncol, h, h), 0) << what << ": the border band is not the kernel's";
      }
    }
}

// Tiles of a single row or column of windows (as thin matrices give), at a
// size with bins of several ranks and beyond the narrow counts.
TEST(RankTiles, BinnedTilesOfOneRowOrColumnOfWindows) {
  std::mt19937_64 rng(34);
  for (int w : {101, binned_narrow_max_w + 2})
    for (const auto& o : {std::pair<int, int>{1, 37}, {37, 1}, {1, 1}}) {
      const Values kind = numeric_kinds[rng() % (sizeof numeric_kinds / sizeof *numeric_kinds)];
      const TestMatrix m = make_matrix(o.first + w - 1, o.second + w - 1, kind, rng);
      const index_t n = index_t(w) * w;
      for (index_t k : {index_t(0), (n - 1) / 2, n - 1})
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { binned_tile_filter(in, w, k, k, false, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            "binned " + label(kind, m, w, k, k));
    }
}

// Through the dispatcher, for sizes it gives the column tiles and the binned
// tiles: NaN and NA at densities 0, 0.1 %, 10 % and 100 % (a window's value
// is missing where its wanted rank falls among them), every result exact.
TEST(RankTiles, TileSizesWithEveryDensityOfNan) {
  std::mt19937_64 rng(32);
  struct Size {
    int w, rows_past, cols_past;
  };
  for (Size size : {Size{7, 50, 30}, Size{15, 50, 30}, Size{31, 50, 30}, Size{column_tile_max_w, 50, 30},
                    Size{column_tile_max_w + 2, 30, 20}, Size{101, 30, 20}})
    for (double density : {0.0, 0.001, 0.1, 1.0}) {
      const int w = size.w;
      TestMatrix m = make_matrix(w + size.rows_past + int(rng() % 9), w + size.cols_past + int(rng() % 9),
                                 Values::continuous, rng);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      for (double& x : m.data)
        if (unit(rng) < density) x = rng() % 2 ? R_NaN : NA_REAL;
      const index_t n = index_t(w) * w, mid = (n - 1) / 2;
      const std::string what = "density " + std::to_string(density) + " ";
      for (index_t k : {index_t(1), mid, n - 2})
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { order_statistic_filter(in, w, k, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            what + label(Values::with_nan, m, w, k, k));
      for (index_t k : {index_t(1), mid / 2})
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { minmax_snap_filter(in, w, k, out); },
            [&](MatrixView in, double* out) { minmax_snap_filter_reference(in, w, k, out); },
            what + "minmax " + label(Values::with_nan, m, w, k, n - 1 - k));
    }
}

}  // namespace
}  // namespace quorvel
