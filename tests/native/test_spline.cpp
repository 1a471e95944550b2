// Spline weights against the B-spline definition, the mirror rule, the line
// prefilter and the two native interpolation routines.
#include "resample/spline_core.h"

#include "core/interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// βn(t) = (1/n!) Σ (−1)^m C(n+1, m) (t + (n+1)/2 − m)₊ⁿ, in long double.
long double bspline_definition(int n, long double t) {
  long double sum = 0.0L, binom = 1.0L, factorial = 1.0L;
  // Starts at 2 because 0! and 1! are both 1, the initial value.
  for (int k = 2; k <= n; ++k) factorial *= k;
  for (int m = 0; m <= n + 1; ++m) {
    const long double u = t + (n + 1) / 2.0L - m;
    // Only positive u contributes, which is the truncated power. For n = 3, t = 0, u runs 2, 1, 0,
    // -1, -2, so the sum is 8 - 4 = 4 and the result is 4 / 6 = 2/3.
    if (u > 0) sum += (m % 2 ? -1.0L : 1.0L) * binom * std::pow(u, static_cast<long double>(n));
    // Steps C(n+1, m) to C(n+1, m+1). Multiplying before dividing keeps every intermediate an
    // integer: for n = 3 it goes 1, 4, 6, 4, 1.
    binom = binom * (n + 1 - m) / (m + 1);
  }
  return sum / factorial;
}

template <int D>
void expect_weights_match_definition() {
  // Odd degrees measure w from the knot below, in [0, 1); even degrees measure it from the nearest
  // knot, in [-0.5, 0.5).
  const double lo = D % 2 ? 0.0 : -0.5;
  for (int s = 0; s < 1000; ++s) {
    const double w = lo + s / 1000.0;
    double W[D + 1];
    spline_weights<D>(w, W);
    for (int k = 0; k <= D; ++k) {
      // Slot k belongs to the knot k - D / 2 steps from the base, with D / 2 an integer division.
      // For D = 3 the four distances are w + 1, w, w - 1 and w - 2. Widening w first keeps the sum
      // from being rounded to double.
      const long double t = static_cast<long double>(w) + D / 2 - k;
      EXPECT_NEAR(W[k], static_cast<double>(bspline_definition(D, t)), 1e-12) << "degree " << D << " w " << w << " slot " << k;
    }
  }
}

TEST(SplineWeights, HighDegreesAgreeWithTheDefinition) {
  expect_weights_match_definition<5>();
  expect_weights_match_definition<6>();
  expect_weights_match_definition<7>();
  expect_weights_match_definition<8>();
  expect_weights_match_definition<9>();
}

TEST(SplineWeights, LowDegreesAgreeWithTheDefinition) {
  expect_weights_match_definition<1>();
  expect_weights_match_definition<2>();
  expect_weights_match_definition<3>();
  expect_weights_match_definition<4>();
}

template <int D>
void expect_partition_of_unity() {
  const double lo = D % 2 ? 0.0 : -0.5;
  for (int s = 0; s < 997; ++s) {
    const double w = lo + s / 997.0;
    double W[D + 1];
    spline_weights<D>(w, W);
    double sum = 0.0;
    for (int k = 0; k <= D; ++k) sum += W[k];
    // The tolerance is absolute and only a few units in the last place of 1, so it also bounds the
    // rounding of the left-to-right sum.
    EXPECT_NEAR(sum, 1.0, 1e-15) << "degree " << D << " w " << w;
  }
}

TEST(SplineWeights, SumToOne) {
  expect_partition_of_unity<1>();
  expect_partition_of_unity<2>();
  expect_partition_of_unity<3>();
  expect_partition_of_unity<4>();
  expect_partition_of_unity<5>();
  expect_partition_of_unity<6>();
  expect_partition_of_unity<7>();
  expect_partition_of_unity<8>();
  expect_partition_of_unity<9>();
}

// The extension has period 2n - 2, since neither end sample is repeated: 8 for the five samples
// here, so -1 gives 1, 5 gives 3, and both -8 and 8 give 0.
TEST(MirrorIndex, FoldsWithoutRepeatingTheEnds) {
  const int n = 5;
  EXPECT_EQ(MirrorIndex(-1, n), 1);
  EXPECT_EQ(MirrorIndex(n, n), n - 2);
  EXPECT_EQ(MirrorIndex(-(2 * n - 2), n), 0);
  EXPECT_EQ(MirrorIndex(2 * n - 2, n), 0);
  const int line[] = {0, 1, 2, 3, 4, 3, 2, 1};  // one period from index 0
  // C++ remainders take the sign of k, hence the added 8: k = -3 gives -3 + 8 = 5, and line[5] is
  // 3.
  for (int k = -40; k <= 40; ++k) EXPECT_EQ(MirrorIndex(k, n), line[((k % 8) + 8) % 8]) << k;
  for (int k = -7; k <= 7; ++k) EXPECT_EQ(MirrorIndex(k, 2), std::abs(k) % 2) << k;
  // With one sample the period 2n - 2 is 0, so this length cannot go through a plain remainder;
  // every index must give 0.
  for (int k = -3; k <= 3; ++k) EXPECT_EQ(MirrorIndex(k, 1), 0);
}

// Only the range is checked. The smallest 64-bit index has no positive counterpart, and 2n - 2 for
// the largest n does not fit in an int, so the folding arithmetic must avoid both overflows.
TEST(MirrorIndex, ExtremeIndicesStayInRange) {
  for (int n : {1, 2, 3, 1000, std::numeric_limits<int>::max()}) {
    for (std::int64_t k : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                           -(std::int64_t(1) << 53), std::int64_t(1) << 53}) {
      const int m = MirrorIndex(k, n);
      EXPECT_GE(m, 0);
      EXPECT_LT(m, n);
    }
  }
}

TEST(IndexBase, HugeAndNonFinitePositions) {
  EXPECT_EQ(index_base(std::nan(""), 7), 0);
  EXPECT_EQ(index_base(INFINITY, 7), 0);
  EXPECT_EQ(index_base(-INFINITY, 7), 0);
  EXPECT_EQ(index_base(-12.0, 7), -12);
  // 2^55 + 24 ≡ 2 (mod 6): on a line of 4 samples it folds to index 2.
  const double x = std::ldexp(1.0, 55) + 24.0;
  // The base itself is free to be any index that folds to the right sample, so the check goes
  // through MirrorIndex. For -x the remainder is 4 (mod 6), which folds to 6 - 4 = 2 as well.
  EXPECT_EQ(MirrorIndex(index_base(x, 4), 4), 2);
  EXPECT_EQ(MirrorIndex(index_base(-x, 4), 4), 2);
  EXPECT_EQ(index_base(1e300, 1), 0);
}

// (c[k−1] + 4 c[k] + c[k+1]) / 6 on the mirrored coefficients: the cubic
// spline at its knots.
std::vector<double> cubic_at_knots(const std::vector<double>& c) {
  const int n = int(c.size());
  std::vector<double> s(c.size());
  // At k = 0 both neighbours are c[1], and at the last k both are c[n - 2], which is the boundary
  // rule the prefilter has to assume for the round trip to work.
  for (int k = 0; k < n; ++k) s[k] = (c[MirrorIndex(k - 1, n)] + 4 * c[k] + c[MirrorIndex(k + 1, n)]) / 6;
  return s;
}

TEST(PrefilterLine, ShortLinesTakeTheWholeLineAndLongOnesTheHorizon) {
  const double* poles = nullptr;
  int count = 0;
  // Fatal on failure, because the poles are used by every call below.
  ASSERT_TRUE(spline_poles(3, &poles, &count));
  for (int n : {2, 3, 5, 40, 200}) {
    std::vector<double> samples(n);
    for (int k = 0; k < n; ++k) samples[k] = std::sin(0.7 * k) + 0.01 * k * k;
    // The filter overwrites its line with coefficients, so the samples are kept apart for the
    // comparison.
    std::vector<double> line = samples;
    PrefilterLine(line.data(), n, poles, count);
    const std::vector<double> back = cubic_at_knots(line);
    // The samples grow to about 396 at n = 200, so the tolerance scales with them once they exceed
    // 1.
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(back[k], samples[k], 1e-14 * std::max(1.0, std::fabs(samples[k]))) << "n " << n << " k " << k;
  }
  double one = 3.25;
  // One mirrored sample is a constant line, whose coefficient is (c + 4c + c) / 6 = c, so the
  // value must come back exactly.
  PrefilterLine(&one, 1, poles, count);
  EXPECT_EQ(one, 3.25);
  PrefilterLine(nullptr, 0, poles, count);
  // Degree 1 has no poles: its B-spline is 1 at its own knot and 0 at the others, so samples
  // already are coefficients.
  EXPECT_FALSE(spline_poles(1, &poles, &count));
  EXPECT_FALSE(spline_poles(10, &poles, &count));
}

// A protected numeric vector holding a column-major matrix.
struct RMatrix {
  // No dim attribute is set, so callers pass the column and row counts themselves.
  explicit RMatrix(const std::vector<double>& values) {
    sexp = Rf_protect(Rf_allocVector(REALSXP, R_xlen_t(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) REAL(sexp)[i] = values[i];
  }
  // Pops the top of R's protection stack, whatever is there, so these objects must not be copied
  // and must be destroyed in reverse order of construction, as scoped locals are.
  ~RMatrix() { Rf_unprotect(1); }
  SEXP sexp;
};

TEST(InterpolatedValue, BadDegreesPrintAndGiveZero) {
  RMatrix c({1, 2, 3, 4});
  for (int degree : {0, 10, -1}) {
    // Capture has to start before the call; fetching the text ends it, so each degree is checked
    // for exactly one message.
    testing::internal::CaptureStdout();
    const double v = InterpolatedValue(c.sexp, 2, 2, 0.5, 0.5, degree);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid spline degree\n");
    EXPECT_EQ(v, 0.0);
  }
}

TEST(InterpolatedValue, EvaluatesTheSplineWithMirroredTaps) {
  // One impulse: the cubic spline at integer offsets is 1/6, 2/3, 1/6.
  std::vector<double> values(7, 0.0);
  values[3] = 1.0;
  RMatrix c(values);  // 1 row, 7 columns
  EXPECT_NEAR(InterpolatedValue(c.sexp, 7, 1, 3.0, 0.0, 3), 2.0 / 3.0, 1e-15);
  // With a single row every y folds to row 0, so y = 5 has no effect; x = 2 lies one knot from the
  // impulse.
  EXPECT_NEAR(InterpolatedValue(c.sexp, 7, 1, 2.0, 5.0, 3), 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(InterpolatedValue(c.sexp, 7, 1, 9.0, 0.0, 3), 2.0 / 3.0, 1e-15);  // 9 folds onto 3
  EXPECT_NEAR(InterpolatedValue(c.sexp, 7, 1, 3.5, 0.0, 1), 0.5, 1e-15);
  // The mirrored extension is symmetric about both ends: x and −x, and x and
  // 2(n − 1) − x, give the same value.
  for (int degree = 1; degree <= 9; ++degree) {
    for (double x : {0.3, 1.75, 2.5, 4.125, 5.9}) {
      const double v = InterpolatedValue(c.sexp, 7, 1, x, 0.0, degree);
      EXPECT_NEAR(InterpolatedValue(c.sexp, 7, 1, -x, 0.0, degree), v, 1e-15) << degree << " " << x;
      EXPECT_NEAR(InterpolatedValue(c.sexp, 7, 1, 12.0 - x, 0.0, degree), v, 1e-15) << degree << " " << x;
    }
  }
}

// index_base turns non-finite positions into 0, so the base alone cannot reveal them; the result
// must still be NaN when either coordinate is non-finite, while huge finite positions fold to a
// finite value.
TEST(InterpolatedValue, NonFiniteAndHugePositions) {
  RMatrix c({0.5, 1.5, 2.5, 3.5, 4.5, 5.5});  // 2 rows, 3 columns
  for (int degree = 1; degree <= 9; ++degree) {
    EXPECT_TRUE(std::isnan(InterpolatedValue(c.sexp, 3, 2, std::nan(""), 0.0, degree)));
    EXPECT_TRUE(std::isnan(InterpolatedValue(c.sexp, 3, 2, 0.0, INFINITY, degree)));
    EXPECT_TRUE(std::isnan(InterpolatedValue(c.sexp, 3, 2, -INFINITY, 1.0, degree)));
    EXPECT_TRUE(std::isfinite(InterpolatedValue(c.sexp, 3, 2, 1e300, -1e300, degree)));
  }
  // Degree 1 at a huge integral position: the mirrored sample itself.
  const double x = std::ldexp(1.0, 60);  // ≡ 0 (mod 4): column 0
  const double y = std::ldexp(1.0, 60) + 256.0;  // ≡ 0 (mod 2): row 0
  EXPECT_EQ(InterpolatedValue(c.sexp, 3, 2, x, y, 1), 0.5);
  // Doubles near 2^60 are 256 apart, so adding 2048 is exact and stays a multiple of 4: column 0
  // again, now in row 1, the second stored value.
  EXPECT_EQ(InterpolatedValue(c.sexp, 3, 2, x + 2.0 * 1024, 1.0, 1), 1.5);
}

// Sizes are checked against the vector's length before reading: 3 x 2 needs 6 values and only 4
// exist. An empty dimension or a non-numeric object also gives NaN, unlike a bad degree, which
// gives 0.
TEST(InterpolatedValue, RefusesObjectsTooSmallForTheSize) {
  RMatrix c({1, 2, 3, 4});
  EXPECT_TRUE(std::isnan(InterpolatedValue(c.sexp, 3, 2, 0.0, 0.0, 3)));
  EXPECT_TRUE(std::isnan(InterpolatedValue(c.sexp, 0, 2, 0.0, 0.0, 3)));
  EXPECT_TRUE(std::isnan(InterpolatedValue(R_NilValue, 1, 1, 0.0, 0.0, 3)));
  EXPECT_TRUE(std::isnan(BicubicInterpolatedValue(c.sexp, 5, 1, 0.0, 0.0)));
  EXPECT_TRUE(std::isnan(BicubicInterpolatedValue(R_NilValue, 1, 1, 0.0, 0.0)));
}

TEST(BicubicInterpolatedValue, InterpolatesWithTheDocumentedWeights) {
  RMatrix row({0.25, -1.0, 3.0, 2.0, 0.5, 7.0});  // 1 row, 6 columns
  // No prefilter is involved: at whole positions the samples themselves must come back exactly.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(BicubicInterpolatedValue(row.sexp, 6, 1, k, 0.0), REAL(row.sexp)[k]);
  const double* s = REAL(row.sexp);
  // Halfway the weights are -1/16, 9/16, 9/16, -1/16, here (1 + 27 + 18 - 0.5) / 16 = 2.84375.
  EXPECT_NEAR(BicubicInterpolatedValue(row.sexp, 6, 1, 2.5, 0.0), (-s[1] + 9 * s[2] + 9 * s[3] - s[4]) / 16, 1e-15);
  // At 0.5 the first tap is index −1, mirrored to 1.
  EXPECT_NEAR(BicubicInterpolatedValue(row.sexp, 6, 1, 0.5, 0.0), (-s[1] + 9 * s[0] + 9 * s[1] - s[2]) / 16, 1e-15);
  EXPECT_TRUE(std::isnan(BicubicInterpolatedValue(row.sexp, 6, 1, std::nan(""), 0.0)));
  // A double this large is a whole number, so the result is a single sample, the one index_base
  // and MirrorIndex select.
  EXPECT_EQ(BicubicInterpolatedValue(row.sexp, 6, 1, 1e300, 0.0), s[MirrorIndex(index_base(1e300, 6), 6)]);
}

}  // namespace
}  // namespace quorvel
