// The sorted blocks, the kernel of the windows too large for a tile.
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace quorvel {
namespace {

using namespace rank_test;

TEST(RankFilters, SortedWindowKernelMatchesReference) {
  std::mt19937_64 rng(13);
  for (int w = 1; w <= 31; w += 2)
    for (Values kind : numeric_kinds) {
      // Column counts that leave every size of last column group.
      const TestMatrix m = make_matrix(w + int(rng() % 12), w + int(rng() % 8), kind, rng);
      for (index_t k : ranks_to_test(std::min(w, 7), rng)) {
        const index_t rank = std::min<index_t>(k * (index_t(w) * w) / (std::min(w, 7) * std::min(w, 7)), index_t(w) * w - 1);
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { sorted_blocks_filter(in, w, rank, rank, false, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, rank, out); },
            "sorted window " + label(kind, m, w, rank, rank));
      }
    }
}

// Every group of neighbouring window columns gives the same values.
TEST(RankFilters, SortedBlocksMatchReferenceForEveryGroup) {
  std::mt19937_64 rng(30);
  for (int w : {3, 7, 11})
    for (Values kind : {Values::continuous, Values::few, Values::one_value_and_neighbours})
      for (int group = 1; group <= w; ++group) {
        const TestMatrix m = make_matrix(w + 6, w + 2 * group + int(rng() % 4), kind, rng);
        const index_t k = index_t(rng() % std::uint64_t(w * w));
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { sorted_blocks_filter(in, w, k, k, false, out, group); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            "sorted blocks group=" + std::to_string(group) + " " + label(kind, m, w, k, k));
      }
}

}  // namespace
}  // namespace quorvel
