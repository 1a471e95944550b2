// The binomial kernel, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "filters/linear.h"
#include "tests/native/test_values.h"

namespace quorvel {
namespace {

TEST(BinomialFilter, SmallIntegersGiveTheExactWeightedMean) {
  // With small integers every partial sum is exact, so the passes must equal
  // the direct binomial sum.
  const int nrow = 23, ncol = 19;
  std::vector<double> data(std::size_t(nrow) * ncol);
  std::mt19937 rng(3);
  // Whole numbers from 0 to 255: even at w = 9 the weighted sum is at most 255 * 65536, far below
  // 2^53, so no addition rounds.
  for (double& v : data) v = double(rng() % 256);
  const MatrixView in{data.data(), nrow, ncol};
  for (int w : {1, 3, 5, 9}) {
    std::vector<double> weights(static_cast<std::size_t>(w), 0.0);
    weights[0] = 1.0;
    // Builds row w - 1 of Pascal's triangle in place, 1 4 6 4 1 for w = 5. b runs downwards so
    // that weights[b - 1] still holds the previous row's value when it is added.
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
        // The weights of one axis sum to 2^(w - 1), those of the window to 4^(w - 1). Dividing by
        // a power of two is exact here, so equality needs no tolerance.
        ASSERT_EQ(out[std::size_t(i + j * nrow)], sum / std::pow(4.0, w - 1)) << "w=" << w;
      }
  }
}

TEST(BinomialFilter, LeavesTheBorderBandAlone) {
  for (int w : {1, 3, 5, 9})
    test_values::expect_border_untouched(w + 14, w + 5, (w - 1) / 2, (w - 1) / 2,
                                         [w](MatrixView in, double* out) { binomial_filter_interior(in, w, out); },
                                         "binomial w=" + std::to_string(w));
}

}  // namespace
}  // namespace quorvel
