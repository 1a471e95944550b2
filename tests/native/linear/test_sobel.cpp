// The Sobel kernel, called directly.
#include <gtest/gtest.h>

#include "filters/linear.h"
#include "tests/native/test_values.h"

namespace quorvel {
namespace {

TEST(SobelFilter, LeavesTheBorderBandAlone) {
  // The window is 3 × 3, so the band is one pixel wide and these heights leave 1, 2, 7 and 19
  // output rows, from the smallest possible interior up.
  for (int nrow : {3, 4, 9, 21})
    for (int direction : {1, 2})
      test_values::expect_border_untouched(
          nrow, 7, 1, 1, [direction](MatrixView in, double* out) { sobel_filter_interior(in, direction, out); },
          "sobel " + std::to_string(nrow) + " rows, direction " + std::to_string(direction));
}

}  // namespace
}  // namespace quorvel
