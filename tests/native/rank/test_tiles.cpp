// The tile kernel of the rank filters against the reference path, on shapes
// that cut tiles in every way and on values that stress the ranking of a
// tile's inputs (clusters far below the spread, long ties, lone outliers).
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace rank_test;

// Windows holding NaN are the dispatcher's to repair: the kernel need only
// survive them.
template <class Reference>
void expect_tile_matches(const TestMatrix& m, int w, index_t lo, index_t hi, bool snap, Reference&& reference,
                         const std::string& what) {
  expect_same_interior(
      m, w, [&](MatrixView in, double* out) { tile_rank_filter(in, w, lo, hi, snap, out); }, reference, what,
      NanWindows::skipped);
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
  const int outputs[][2] = {{1, 1},
                            {tile_side - 1, 3},
                            {tile_side, tile_side},
                            {tile_side + 1, 2},
                            {5, 2 * tile_side + 7},
                            {2 * tile_side + 3, tile_side + 1}};
  for (int w : {1, 3, 7, 9, 11, 13, 15})
    for (const auto& o : outputs) {
      const Values kind = numeric_kinds[rng() % (sizeof numeric_kinds / sizeof *numeric_kinds)];
      const TestMatrix m = make_matrix(o[0] + w - 1, o[1] + w - 1, kind, rng);
      for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, kind);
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

// Every rank of small windows: each moves the cursor its own way.
TEST(RankTiles, EveryRankOfSmallWindows) {
  std::mt19937_64 rng(23);
  for (int w : {3, 5, 7})
    for (Values kind : {Values::continuous, Values::few, Values::low_bits}) {
      const TestMatrix m = make_matrix(w + 70, w + 9, kind, rng);
      for (index_t k = 0; k < index_t(w) * w; ++k) expect_order_matches(m, w, k, kind);
    }
}

// A window larger than the dispatcher gives the bit tiles.
TEST(RankTiles, LargestWindowForATile) {
  std::mt19937_64 rng(24);
  const int w = 25;
  for (Values kind : {Values::continuous, Values::clustered}) {
    const TestMatrix m = make_matrix(w + 4, w + 2, kind, rng);
    const index_t n = index_t(w) * w;
    for (index_t k : {index_t(0), (n - 1) / 2, n - 1}) expect_order_matches(m, w, k, kind);
  }
}

TEST(RankTiles, SnapToTheNearerOfTwoRanks) {
  std::mt19937_64 rng(25);
  for (int w : {3, 9, 15})
    for (Values kind : {Values::continuous, Values::few, Values::specials, Values::clustered}) {
      const TestMatrix m = make_matrix(w + tile_side + 5, w + 12, kind, rng);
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
    const TestMatrix m = make_matrix(w + tile_side + 10, w + 40, Values::sparse_nan, rng);
    for (index_t k : ranks_of(w, rng)) expect_order_matches(m, w, k, Values::sparse_nan);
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

}  // namespace
}  // namespace quorvel
