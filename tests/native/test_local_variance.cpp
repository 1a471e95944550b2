// The local variance kernel, called directly.
#include <gtest/gtest.h>

#include "filters/local_variance.h"
#include "tests/native/test_values.h"

namespace quorvel {
namespace {

// The band is (w - 1) / 2 wide, so w = 1 has none. The matrix grows with w and leaves 13 x 7 cells
// inside the band each time.
TEST(LocalVariance, LeavesTheBorderBandAlone) {
  for (int w : {1, 3, 7})
    test_values::expect_border_untouched(w + 12, w + 6, (w - 1) / 2, (w - 1) / 2,
                                         [w](MatrixView in, double* out) { local_variance_interior(in, w, out); },
                                         "local variance w=" + std::to_string(w));
}

}  // namespace
}  // namespace quorvel
