// The rank filters as the entry points run them (kernel choice, NaN repair)
// against the reference path: every result must be the same double (a zero
// of either sign where the window holds both zeros).
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quorvel {
namespace {

using namespace rank_test;

TEST(RankFilters, OrderStatisticMatchesReferenceForEveryWindowSize) {
  std::mt19937_64 rng(11);
  for (int w = 1; w <= 31; w += 2)
    for (Values kind : {Values::continuous, Values::few, Values::constant, Values::sorted_runs, Values::specials,
                        Values::clustered, Values::low_bits, Values::one_value_and_neighbours, Values::with_nan}) {
      const int extra[][2] = {{0, 0}, {3, 10}, {10, 3}};
      for (const auto& e : extra) {
        if (w > 15 && e[0] + e[1] == 0) continue;
        const TestMatrix m = make_matrix(w + e[0], w + e[1] + (w > 15 ? 2 : 0), kind, rng);
        for (index_t k : ranks_to_test(w, rng))
          expect_same_interior(
              m, w, [&](MatrixView in, double* out) { order_statistic_filter(in, w, k, out); },
              [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
              label(kind, m, w, k, k));
      }
    }
}

TEST(RankFilters, MinmaxAndRunningMaxMatchReference) {
  std::mt19937_64 rng(16);
  for (int w = 1; w <= 21; w += 2)
    for (Values kind : {Values::continuous, Values::few, Values::specials, Values::with_nan}) {
      const TestMatrix m = make_matrix(w + int(rng() % 15), w + int(rng() % 15), kind, rng);
      const index_t n = index_t(w) * w;
      for (index_t k : {index_t(0), index_t(1), (n - 1) / 2, n - 2, n - 1}) {
        if (k < 0 || k >= n) continue;
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { minmax_snap_filter(in, w, k, out); },
            [&](MatrixView in, double* out) { minmax_snap_filter_reference(in, w, k, out); },
            "minmax " + label(kind, m, w, k, k));
      }
      expect_same_interior(
          m, w, [&](MatrixView in, double* out) { running_max_filter(in, w, out); },
          [&](MatrixView in, double* out) { running_max_filter_reference(in, w, out); },
          "running max " + label(kind, m, w, 0, 0));
    }
}

// The last window of the column tiles and the first of the binned tiles on
// matrices with a full tile of outputs and more, the largest window the
// binned tiles take (tiles of 16 × 16 outputs) and the first one beyond,
// which the sorted blocks take.
TEST(RankTiles, WindowsAtEachTileHandoverStillExact) {
  std::mt19937_64 rng(27);
  const int cases[][2] = {{column_tile_max_w, column_tile_side(column_tile_max_w) + 3},
                          {column_tile_max_w + 2, 64 - 1},
                          {binned_max_w, 3},
                          {binned_max_w + 2, 2}};
  for (const auto& c : cases) {
    const int w = c[0];
    const TestMatrix m = make_matrix(w + c[1], w + c[1] + 1, Values::continuous, rng);
    const index_t mid = (index_t(w) * w - 1) / 2;
    for (index_t k : {index_t(3), mid}) {
      std::vector<double> fast(m.data.size()), reference(m.data.size());
      order_statistic_filter(m.view(), w, k, fast.data());
      order_statistic_filter_reference(m.view(), w, k, reference.data());
      const int h = (w - 1) / 2;
      int wrong = 0;
      for_each_interior(m.nrow, m.ncol, h, h, [&](index_t idx) { wrong += !same_bits(fast[idx], reference[idx]); });
      EXPECT_EQ(wrong, 0) << "w=" << w << " k=" << k;
    }
  }
}

}  // namespace
}  // namespace quorvel
