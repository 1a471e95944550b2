// The running-mean kernel, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "filters/linear.h"
#include "tests/native/test_values.h"

namespace quorvel {
namespace {

TEST(AverageFilter, AColumnRecoversAfterANaNLeavesTheWindow) {
  const int nrow = 9, ncol = 3;
  std::vector<double> data(std::size_t(nrow) * ncol, 1.0);
  // The NaN sits in row 1 of the only interior column, so the windows centred on rows 1 and 2 hold
  // it, and the one on row 3 (rows 2 to 4) is the first without it.
  data[1 + nrow] = std::numeric_limits<double>::quiet_NaN();
  const MatrixView in{data.data(), nrow, ncol};
  std::vector<double> out(data.size(), -1.0);
  average_filter_interior(in, 3, out.data());
  EXPECT_TRUE(std::isnan(out[1 + nrow]));
  EXPECT_TRUE(std::isnan(out[2 + nrow]));
  // Subtracting a NaN from a running sum leaves NaN, so a sum that had taken it in could not give
  // 1.0 here.
  for (int i = 3; i < nrow - 1; ++i) EXPECT_EQ(out[std::size_t(i + nrow)], 1.0) << i;
}

TEST(AverageFilter, LeavesTheBorderBandAlone) {
  // These widths leave 1, 4 or 6 output columns.
  for (int w : {1, 3, 5, 9})
    for (int ncol : {w, w + 3, w + 5})  // a short last group of columns, or none
      test_values::expect_border_untouched(w + 14, ncol, (w - 1) / 2, (w - 1) / 2,
                                           [w](MatrixView in, double* out) { average_filter_interior(in, w, out); },
                                           "average w=" + std::to_string(w) + " ncol=" + std::to_string(ncol));
}

}  // namespace
}  // namespace quorvel
