// The tile kernel of the rank filters against the reference path, on shapes
// that cut tiles in every way and on values that stress the ranking of a
// tile's inputs (clusters far below the spread, long ties, lone outliers).
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "filters/rank/order_keys.h"
#include "tests/native/rank_test_support.h"

#include <gtest/gtest.h>

#include <R.h>
#include <Rinternals.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using rank_test::acceptable;
using rank_test::same_bits;
using rank_test::window_holds;
using Matrix = rank_test::TestMatrix;

enum class Kind { continuous, few, constant, specials, clustered, low_bits, one_value_and_neighbours, with_nan };

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::continuous: return "continuous";
    case Kind::few: return "few";
    case Kind::constant: return "constant";
    case Kind::specials: return "specials";
    case Kind::clustered: return "clustered";
    case Kind::low_bits: return "low bits";
    case Kind::one_value_and_neighbours: return "one value and neighbours";
    case Kind::with_nan: return "with NaN";
  }
  return "?";
}

const Kind numeric_kinds[] = {Kind::continuous, Kind::few,      Kind::constant,
                              Kind::specials,   Kind::clustered, Kind::low_bits,
                              Kind::one_value_and_neighbours};

Matrix make_matrix(int nrow, int ncol, Kind kind, std::mt19937_64& rng) {
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {-inf, inf, 0.0, -0.0, 4.9e-324, -4.9e-324, DBL_MIN / 2, 1e308, -1e308};
  const double few[] = {-1.0, -0.0, 0.0, 0.5, 2.0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Matrix m{std::vector<double>(std::size_t(nrow) * ncol), nrow, ncol};
  for (double& x : m.data) {
    const unsigned pick = unsigned(rng() % 64);
    switch (kind) {
      case Kind::continuous: x = unit(rng); break;
      case Kind::few: x = few[rng() % 5]; break;
      case Kind::constant: x = -3.5; break;
      case Kind::specials: x = pick < 16 ? specials[pick % 9] : unit(rng) - 0.5; break;
      // Almost all values within 1e-13 of 1, a few at the far ends: the
      // values that matter differ only far below the spread of the tile.
      case Kind::clustered: x = pick == 0 ? 1e300 : pick == 1 ? -inf : 1 + unit(rng) * 1e-13; break;
      // Clusters in binades far apart, inside each only the last bits differ.
      case Kind::low_bits: x = std::ldexp(1 + double(rng() % 8) * 0x1p-52, int(rng() % 5) * 200 - 400); break;
      // Long ties of one value broken by its immediate neighbours.
      case Kind::one_value_and_neighbours:
        x = pick < 2 ? std::nextafter(0.75, pick == 0 ? 0.0 : 1.0) : pick == 2 ? 1e-300 : 0.75;
        break;
      case Kind::with_nan: x = pick == 0 ? R_NaN : pick == 1 ? NA_REAL : unit(rng); break;
    }
  }
  return m;
}

std::string label(Kind kind, const Matrix& m, int w, index_t lo, index_t hi) {
  return std::string(name_of(kind)) + " " + std::to_string(m.nrow) + "x" + std::to_string(m.ncol) +
         " w=" + std::to_string(w) + " ranks " + std::to_string(lo) + "," + std::to_string(hi);
}

// Compares the interior pixels whose windows hold no NaN; the others are the
// dispatcher's to repair, the kernel need only survive them.
template <class Reference>
void expect_tile_matches(const Matrix& m, int w, index_t lo, index_t hi, bool snap, Reference&& reference,
                         const std::string& what) {
  std::vector<double> fast(m.data.size(), -7.0), expected(m.data.size(), -7.0);
  tile_rank_filter(m.view(), w, lo, hi, snap, fast.data());
  reference(m.view(), expected.data());
  const int h = (w - 1) / 2;
  int wrong = 0;
  for_each_interior(m.nrow, m.ncol, h, h, [&](index_t idx) {
    if (window_holds(m.view(), w, idx, [](double x) { return std::isnan(x); })) return;
    if (!acceptable(m.view(), w, idx, fast[idx], expected[idx]) && wrong++ < 3)
      ADD_FAILURE() << what << ": pixel " << idx << " fast " << fast[idx] << " reference " << expected[idx];
  });
  // The border band is not the kernel's.
  for (int j = 0; j < m.ncol; ++j)
    for (int i = 0; i < m.nrow; ++i)
      if (i < h || i >= m.nrow - h || j < h || j >= m.ncol - h)
        EXPECT_EQ(fast[i + index_t(j) * m.nrow], -7.0) << what << ": border " << i << "," << j;
}

void expect_order_matches(const Matrix& m, int w, index_t rank, Kind kind) {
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
  const int outputs[][2] = {{1, 1},
                            {tile_side - 1, 3},
                            {tile_side, tile_side},
                            {tile_side + 1, 2},
                            {5, 2 * tile_side + 7},
                            {2 * tile_side + 3, tile_side + 1}};
  for (int w : {1, 3, 7, 9, 11, 13, 15})
    for (const auto& o : outputs) {
      const Kind kind = numeric_kinds[rng() % (sizeof numeric_kinds / sizeof *numeric_kinds)];
      const Matrix m = make_matrix(o[0] + w - 1, o[1] + w - 1, kind, rng);
      for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, kind);
    }
}

TEST(RankTiles, OrderStatisticOnEveryKindOfValues) {
  std::mt19937_64 rng(22);
  for (int w : {3, 5, 9, 15, 21, 31})
    for (Kind kind : numeric_kinds) {
      const Matrix m = make_matrix(w + 30 + int(rng() % 50), w + 20 + int(rng() % 50), kind, rng);
      for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, kind);
    }
}

// Every rank of small windows: each moves the cursor its own way.
TEST(RankTiles, EveryRankOfSmallWindows) {
  std::mt19937_64 rng(23);
  for (int w : {3, 5, 7})
    for (Kind kind : {Kind::continuous, Kind::few, Kind::low_bits}) {
      const Matrix m = make_matrix(w + 70, w + 9, kind, rng);
      for (index_t k = 0; k < index_t(w) * w; ++k) expect_order_matches(m, w, k, kind);
    }
}

// Tiles as large as 16-bit ranks allow.
TEST(RankTiles, LargestWindowForATile) {
  std::mt19937_64 rng(24);
  for (Kind kind : {Kind::continuous, Kind::clustered}) {
    const Matrix m = make_matrix(tile_max_w + 4, tile_max_w + 2, kind, rng);
    const index_t n = index_t(tile_max_w) * tile_max_w;
    for (index_t k : {index_t(0), (n - 1) / 2, n - 1}) expect_order_matches(m, tile_max_w, k, kind);
  }
}

// A window one size beyond, on a matrix with a full tile of outputs, whose
// inputs would overflow 16-bit ranks: the dispatcher must not give it to a tile.
TEST(RankTiles, WindowsTooLargeForATileStillExact) {
  std::mt19937_64 rng(27);
  const int w = tile_max_w + 2;
  const Matrix m = make_matrix(w + tile_side - 1, w + tile_side - 1, Kind::continuous, rng);
  const index_t mid = (index_t(w) * w - 1) / 2;
  std::vector<double> fast(m.data.size()), reference(m.data.size());
  order_statistic_filter(m.view(), w, mid, fast.data());
  order_statistic_filter_reference(m.view(), w, mid, reference.data());
  const int h = (w - 1) / 2;
  int wrong = 0;
  for_each_interior(m.nrow, m.ncol, h, h, [&](index_t idx) { wrong += !same_bits(fast[idx], reference[idx]); });
  EXPECT_EQ(wrong, 0) << "w=" << w;
}

TEST(RankTiles, SnapToTheNearerOfTwoRanks) {
  std::mt19937_64 rng(25);
  for (int w : {3, 9, 15})
    for (Kind kind : {Kind::continuous, Kind::few, Kind::specials, Kind::clustered}) {
      const Matrix m = make_matrix(w + tile_side + 5, w + 12, kind, rng);
      const index_t n = index_t(w) * w;
      for (index_t k : {index_t(0), index_t(1), (n - 1) / 2, n - 2}) {
        expect_tile_matches(
            m, w, k, n - 1 - k, true,
            [&](MatrixView in, double* out) { minmax_snap_filter_reference(in, w, k, out); },
            "snap " + label(kind, m, w, k, n - 1 - k));
      }
    }
}

// NaN and NA rank as any other bits inside a tile: windows without them stay
// exact, and the dispatcher repairs the others.
TEST(RankTiles, WindowsWithoutNanStayExactBesideNan) {
  std::mt19937_64 rng(26);
  for (int w : {9, 13}) {
    const Matrix m = make_matrix(w + tile_side + 10, w + 40, Kind::with_nan, rng);
    for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, Kind::with_nan);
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

}  // namespace
}  // namespace quorvel
