// The correlation kernel, called directly.
#include <gtest/gtest.h>

#include <vector>

#include "filters/linear.h"
#include "tests/native/test_values.h"

namespace quorvel {
namespace {

// Windows of other heights than widths have a band of other widths.
TEST(CorrelationFilter, LeavesTheBorderBandAlone) {
  for (int n : {1, 3, 5})
    for (int m : {1, 3, 7}) {
      const std::vector<double> coefficients(std::size_t(n) * m, 0.5);
      test_values::expect_border_untouched(
          n + 13, m + 4, (n - 1) / 2, (m - 1) / 2,
          [&](MatrixView in, double* out) { correlation_filter_interior(in, n, m, coefficients.data(), out); },
          "correlation " + std::to_string(n) + "x" + std::to_string(m));
    }
}

}  // namespace
}  // namespace quorvel
