// The tile kernel of the rank filters against the reference path.
#include "filters/rank.h"
#include "filters/rank_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(RankTiles, Smoke) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int w : {1, 3, 9, 15}) {
    const int nrow = 150, ncol = 140;
    std::vector<double> data(std::size_t(nrow) * ncol);
    for (double& x : data) x = unit(rng);
    MatrixView in{data.data(), nrow, ncol};
    const index_t n = index_t(w) * w;
    for (index_t k : {index_t(0), (n - 1) / 2, n - 1}) {
      std::vector<double> a(data.size(), -7), b(data.size(), -7);
      tile_rank_filter(in, w, k, k, false, a.data());
      order_statistic_filter_reference(in, w, k, b.data());
      int wrong = 0;
      for (std::size_t i = 0; i < a.size(); ++i) wrong += a[i] != b[i];
      EXPECT_EQ(wrong, 0) << "w=" << w << " k=" << k;
    }
  }
}

}  // namespace
}  // namespace quorvel
