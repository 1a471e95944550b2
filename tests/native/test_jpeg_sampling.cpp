#include "core/interface.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(JpegSampling, SimplefactorCountsSpansOfEightPixelsPerBlock) {
  EXPECT_EQ(simplefactor(640, 80), 1);
  EXPECT_EQ(simplefactor(640, 40), 2);
  EXPECT_EQ(simplefactor(17, 2), 2);
  EXPECT_EQ(simplefactor(17, 3), 1);
  EXPECT_EQ(simplefactor(0, 5), 1);
  EXPECT_EQ(simplefactor(-16, 1), 2);
  EXPECT_EQ(simplefactor(16, -1), 2);
  EXPECT_EQ(simplefactor(64, 2), 4);
  EXPECT_EQ(simplefactor(65, 2), 5);
  EXPECT_EQ(simplefactor(0, 0), 1);
}

TEST(JpegSampling, GcdLcmAndMcuDimension) {
  EXPECT_EQ(gcd(12, 18), 6);
  EXPECT_EQ(gcd(18, 12), 6);
  EXPECT_EQ(gcd(7, 7), 7);
  EXPECT_EQ(gcd(1, 9), 1);
  EXPECT_EQ(lcmpos(4, 6), 12);
  EXPECT_EQ(lcmpos(-4, 6), 12);
  EXPECT_EQ(lcmpos(4, -6), 12);
  EXPECT_EQ(lcmpos(1, 1), 1);
  EXPECT_EQ(lcmpos(2, 2), 2);
  EXPECT_EQ(jpegmcudimension(1, 2, 2), 2);
  EXPECT_EQ(jpegmcudimension(1, 1, 1), 1);
  EXPECT_EQ(jpegmcudimension(2, 3, 4), 12);
  EXPECT_EQ(jpegmcudimension(4, 1, 2), 4);
}

// Outside their domains the results carry no meaning, but every call must
// return (no endless loop, no division by zero, no overflow trap).
TEST(JpegSampling, HelpersTerminateOutsideTheirDomains) {
  const int odd[] = {0, 1, -1, 2, -7, 65536, INT_MAX, INT_MIN, INT_MIN + 1};
  for (int a : odd)
    for (int b : odd) {
      (void)simplefactor(a, b);
      (void)gcd(a, b);
      (void)lcmpos(a, b);
      (void)jpegmcudimension(a, b, 3);
    }
  EXPECT_EQ(simplefactor(5, 0), 0);  // no number of spans of 0 pixels covers 5
  EXPECT_EQ(gcd(0, 0), 0);
  EXPECT_EQ(gcd(0, 6), 6);
  EXPECT_EQ(lcmpos(0, 6), 0);
  EXPECT_EQ(lcmpos(65536, 65536), 65536);  // the product overflows, the lcm does not
  EXPECT_EQ(lcmpos(65536, 65537), 0);      // no 32-bit lcm
  EXPECT_EQ(simplefactor(INT_MIN, 1), 268435456);
}

}  // namespace
