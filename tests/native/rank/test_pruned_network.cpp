// The pruned comparator network, the kernel of the small windows' ranks.
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quorvel {
namespace {

using namespace rank_test;

// The kernels one by one, each on every shape it may meet, so that none is
// covered only through the choice the dispatcher happens to make.
TEST(RankFilters, NetworkKernelMatchesReference) {
  std::mt19937_64 rng(12);
  for (int w = 1; w <= std::max(7, network_max_w + 2); w += 2)
    for (Values kind : numeric_kinds) {
      const TestMatrix m = make_matrix(w + int(rng() % 40), w + int(rng() % 9), kind, rng);
      for (index_t k : ranks_to_test(w, rng))
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { pruned_network_filter(in, w, k, k, false, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            "network " + label(kind, m, w, k, k));
    }
}

}  // namespace
}  // namespace quorvel
