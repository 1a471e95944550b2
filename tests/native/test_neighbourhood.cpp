// Kernels of the neighbourhood and block families, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/total_order.h"
#include "filters/block.h"
#include "filters/linear.h"
#include "filters/multistage_median.h"

namespace quorvel {
namespace {

TEST(MultistageMedian, LanesAndSinglePixelsAgreeWithSelection) {
  // 12 rows: the interior of w = 3 is 10 rows, two vectors and two pixels of
  // overlap; 3 rows: single pixels only.
  std::mt19937 rng(7);
  // Six equally likely picks, one of them NaN and two of them 0.5, so ties and NaN both turn up
  // often among five values.
  std::uniform_int_distribution<int> pick(0, 5);
  const double values[] = {-1.0, 0.0, 0.5, 2.0, std::numeric_limits<double>::quiet_NaN(), 0.5};
  for (int nrow : {12, 3}) {
    const int ncol = 9;
    std::vector<double> data(std::size_t(nrow) * ncol);
    for (double& v : data) v = values[pick(rng)];
    const MatrixView in{data.data(), nrow, ncol};
    std::vector<double> out(data.size(), -7.0);
    multistage_median_interior(in, 3, true, out.data());
    for (int j = 1; j < ncol - 1; ++j)
      for (int i = 1; i < nrow - 1; ++i) {
        double cross[5] = {in(i, j - 1), in(i, j), in(i, j + 1), in(i - 1, j), in(i + 1, j)};
        double diag[5] = {in(i - 1, j - 1), in(i, j), in(i + 1, j + 1), in(i + 1, j - 1), in(i - 1, j + 1)};
        // Rank 2 of five, counted from 0, is the middle one. The centre pixel belongs to both sets
        // of five and votes once more on its own in the final median of three.
        const double expected = median_of_three(select_rank(cross, 5, 2), select_rank(diag, 5, 2), in(i, j));
        const double got = out[std::size_t(i + j * nrow)];
        // NaN never equals itself, so NaN-ness is compared first and the values only where a
        // number is expected.
        ASSERT_EQ(std::isnan(got), std::isnan(expected)) << i << "," << j;
        if (!std::isnan(expected)) ASSERT_EQ(got, expected) << i << "," << j;
      }
  }
}

TEST(BinomialFilter, SmallIntegersGiveTheExactWeightedMean) {
  // With small integers every partial sum is exact, so the passes must equal
  // the direct binomial sum.
  const int nrow = 23, ncol = 19;
  std::vector<double> data(std::size_t(nrow) * ncol);
  std::mt19937 rng(3);
  for (double& v : data) v = double(rng() % 256);
  const MatrixView in{data.data(), nrow, ncol};
  for (int w : {1, 3, 5, 9}) {
    std::vector<double> weights(static_cast<std::size_t>(w), 0.0);
    weights[0] = 1.0;
    // Builds a row of Pascal's triangle in place. b runs downwards so that weights[b - 1] still
    // holds the previous row; for w = 5 the result is 1, 4, 6, 4, 1.
    for (int a = 1; a < w; ++a)
      for (int b = a; b > 0; --b) weights[std::size_t(b)] += weights[std::size_t(b - 1)];
    std::vector<double> out(data.size());
    binomial_filter_interior(in, w, out.data());
    const int h = (w - 1) / 2;
    for (int j = h; j < ncol - h; ++j)
      for (int i = h; i < nrow - h; ++i) {
        double sum = 0;
        for (int b = 0; b < w; ++b)
          for (int a = 0; a < w; ++a)
            sum += weights[std::size_t(a)] * weights[std::size_t(b)] * in(i - h + a, j - h + b);
        // The weights of one axis sum to 2^(w-1), those of both to 4^(w-1). For w = 9 the sum is
        // at most 255 * 65536, far below 2^53, and dividing by a power of two loses nothing, hence
        // the exact comparison.
        ASSERT_EQ(out[std::size_t(i + j * nrow)], sum / std::pow(4.0, w - 1)) << "w=" << w;
      }
  }
}

TEST(AverageFilter, AColumnRecoversAfterANaNLeavesTheWindow) {
  const int nrow = 9, ncol = 3;
  std::vector<double> data(std::size_t(nrow) * ncol, 1.0);
  // Row 1 of the middle column, which lies in the windows centred on rows 1 and 2; from row 3 on
  // the windows hold only ones. A running sum that merely subtracted the leaving value would stay
  // NaN.
  data[1 + nrow] = std::numeric_limits<double>::quiet_NaN();
  const MatrixView in{data.data(), nrow, ncol};
  std::vector<double> out(data.size(), -1.0);
  average_filter_interior(in, 3, out.data());
  EXPECT_TRUE(std::isnan(out[1 + nrow]));
  EXPECT_TRUE(std::isnan(out[2 + nrow]));
  for (int i = 3; i < nrow - 1; ++i) EXPECT_EQ(out[std::size_t(i + nrow)], 1.0) << i;
}

TEST(BlockGrid, CountsInSixtyFourBits) {
  // The step 50000 - 49999 = 1 gives 50001 block positions, and 50000 rows times 50001 blocks
  // passes the 32-bit limit of 2147483647.
  const BlockGrid grid = block_grid(100000, 1, 50000, 1, 49999, 0);
  EXPECT_EQ(grid.row_step, 1);
  EXPECT_EQ(grid.count(), 50001);
  EXPECT_EQ(grid.block_length() * grid.count(), 2500050000LL);
  // A negative overlap is a gap: the row step is 2 + 1 = 3, so blocks start at rows 0 and 3 of 5.
  const BlockGrid gap = block_grid(5, 4, 2, 2, -1, 0);
  EXPECT_EQ(gap.row_step, 3);
  EXPECT_EQ(gap.grid_rows, 2);
  EXPECT_EQ(gap.grid_cols, 2);
  // The most negative overlap still gives one block, not a wrapped step.
  const BlockGrid far = block_grid(3, 3, 3, 3, -2147483647, 0);
  // The step here, 3 + 2147483647, does not fit in a 32-bit int.
  EXPECT_EQ(far.grid_rows, 1);
}

}  // namespace
}  // namespace quorvel
