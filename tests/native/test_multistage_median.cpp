// The multistage median kernel, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "core/total_order.h"
#include "filters/multistage_median.h"
#include "tests/native/test_values.h"

namespace quorvel {
namespace {

TEST(MultistageMedian, LanesAndSinglePixelsAgreeWithSelection) {
  // 12 rows: the interior of w = 3 is 10 rows, two vectors and two pixels of
  // overlap; 3 rows: single pixels only.
  std::mt19937 rng(7);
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
        const double expected = median_of_three(select_rank(cross, 5, 2), select_rank(diag, 5, 2), in(i, j));
        const double got = out[std::size_t(i + j * nrow)];
        ASSERT_EQ(std::isnan(got), std::isnan(expected)) << i << "," << j;
        if (!std::isnan(expected)) {
          ASSERT_EQ(got, expected) << i << "," << j;
        }
      }
  }
}

// The kernel writes only the interior, for either form and either way of
// taking a line's median.
TEST(MultistageMedian, LeavesTheBorderBandAlone) {
  std::mt19937_64 rng(8);
  for (test_values::Values kind : {test_values::Values::continuous, test_values::Values::with_nan})
    for (int w : {1, 3, 5, 9})
      for (bool two_windows : {false, true})
        for (std::size_t limit : {std::size_t(0), multistage_network_limit}) {
          const test_values::TestMatrix m = test_values::make_matrix(w + 7, w + 4, kind, rng);
          std::vector<double> out(m.data.size(), test_values::untouched);
          multistage_median_interior(m.view(), w, two_windows, out.data(), limit);
          const int h = (w - 1) / 2;
          EXPECT_EQ(test_values::written_border(out, m.nrow, m.ncol, h, h), 0) << w << " " << two_windows << " " << limit;
        }
}

// Lines through the network and lines by selection give the same medians
// (a zero of either sign where a line holds both).
TEST(MultistageMedian, NetworkAndSelectionAgree) {
  std::mt19937_64 rng(9);
  for (test_values::Values kind : {test_values::Values::few, test_values::Values::specials, test_values::Values::with_nan})
    for (int w : {3, 5, 7})
      for (bool two_windows : {false, true}) {
        const test_values::TestMatrix m = test_values::make_matrix(w + 13, w + 6, kind, rng);
        std::vector<double> network(m.data.size(), test_values::untouched), selection = network;
        multistage_median_interior(m.view(), w, two_windows, network.data(), std::size_t(1) << 20);
        multistage_median_interior(m.view(), w, two_windows, selection.data(), 0);
        for (std::size_t k = 0; k < network.size(); ++k)
          ASSERT_TRUE(test_values::same_bits(network[k], selection[k]) ||
                      (std::isnan(network[k]) && std::isnan(selection[k])) ||
                      (network[k] == 0 && selection[k] == 0))
              << test_values::name_of(kind) << " w=" << w << " " << two_windows << " element " << k;
      }
}

}  // namespace
}  // namespace quorvel
