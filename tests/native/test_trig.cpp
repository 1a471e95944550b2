// The library's own sine and cosine against exact values (tools/trig-cases.py).
#include "resample/trig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "tests/native/trig_cases.h"

namespace quorvel {
namespace {

// |got − (hi + lo)| in units in the last place of hi.
double ulp_error(double got, double hi, double lo) {
  const double ulp = std::nextafter(std::fabs(hi), std::numeric_limits<double>::infinity()) - std::fabs(hi);
  return std::fabs((got - hi) - lo) / ulp;
}

TEST(Trig, WithinAHairOfHalfAnUlpAndMostlyCorrectlyRounded) {
  int rounded = 0, values = 0;
  for (const TrigCase& c : trig_cases) {
    const double s = sine(c.x), k = cosine(c.x);
    EXPECT_LE(ulp_error(s, c.sin_hi, c.sin_lo), 0.501) << std::hexfloat << "sin " << c.x;
    EXPECT_LE(ulp_error(k, c.cos_hi, c.cos_lo), 0.501) << std::hexfloat << "cos " << c.x;
    // hi is the correctly rounded value; ours must be it unless the exact
    // value lies within a thousandth of an ulp of halfway to a neighbour.
    for (const auto& [got, hi, lo] : {std::tuple{s, c.sin_hi, c.sin_lo}, std::tuple{k, c.cos_hi, c.cos_lo}}) {
      if (std::fabs(ulp_error(hi, hi, lo) - 0.5) < 0.001) continue;
      ++values;
      rounded += got == hi;
    }
  }
  EXPECT_EQ(rounded, values);
}

TEST(Trig, OddSineEvenCosine) {
  for (const TrigCase& c : trig_cases) {
    EXPECT_EQ(sine(-c.x), -sine(c.x)) << std::hexfloat << c.x;
    EXPECT_EQ(cosine(-c.x), cosine(c.x)) << std::hexfloat << c.x;
  }
}

TEST(Trig, ZerosTinyAndNonFinite) {
  EXPECT_EQ(sine(0.0), 0.0);
  EXPECT_TRUE(std::signbit(sine(-0.0)));
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(sine(1e-300), 1e-300);
  EXPECT_EQ(sine(-5e-324), -5e-324);
  EXPECT_EQ(cosine(1e-9), 1.0);
  for (double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(sine(x)));
    EXPECT_TRUE(std::isnan(cosine(x)));
  }
}

}  // namespace
}  // namespace quorvel
