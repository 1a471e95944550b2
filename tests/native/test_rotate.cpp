// rotate against a plain evaluation of each element on its own: the documented
// positions, the edge clamping, the range test and InterpolatedValue, bit for
// bit, for every degree, on sizes and angles that put elements in every lane
// position, on the edges, folded at the borders and outside.
#include "core/interface.h"
#include "core/threads.h"
#include "resample/jitter.h"
#include "resample/trig.h"
#include "test_values.h"

#include <gtest/gtest.h>

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Protected R values of one case.
struct Protected {
  SEXP value;
  explicit Protected(SEXP v) : value(Rf_protect(v)) {}
  ~Protected() { Rf_unprotect(1); }
  Protected(const Protected&) = delete;
  Protected& operator=(const Protected&) = delete;
};

// A position that rounding put within 16 ulps of the image size outside the
// range is clamped onto it; anything further out (or NaN) is outside.
bool clamped_inside(double& v, double max, double slack) {
  if (v >= 0.0 && v <= max) return true;
  if (v < 0.0 && v >= -slack) return v = 0.0, true;
  if (v > max && v <= max + slack) return v = max, true;
  return false;
}

// Element (j, i) of the rotation, evaluated alone, at the position that
// move(j, i, x, y) makes of its base position (x, y).
template <class Move>
std::vector<double> rotation_reference(SEXP coefficients, int H, int W, double angle, int degree, Move&& move) {
  const double co = cosine(angle), si = sine(angle);
  const double cx = (W - 1) * 0.5, cy = 0.5 * (H - 1);
  const double x0 = cx - (co * cx + si * cy), y0 = cy - (co * cy - cx * si);
  const double slack = 16 * std::numeric_limits<double>::epsilon() * std::max(W, H);
  std::vector<double> out(std::size_t(H) * W);
  for (int i = 0; i < W; ++i) {
    const double a = i * co + x0, b = y0 - i * si;
    for (int j = 0; j < H; ++j) {
      double x = j * si + a, y = j * co + b;
      move(j, i, x, y);
      const bool inside = clamped_inside(x, W - 1.0, slack) && clamped_inside(y, H - 1.0, slack);
      out[std::size_t(i) * H + j] = inside ? InterpolatedValue(coefficients, W, H, x, y, degree) : 255.0;
    }
  }
  return out;
}

std::vector<double> rotation_reference(SEXP coefficients, int H, int W, double angle, int degree) {
  return rotation_reference(coefficients, H, W, angle, degree, [](int, int, double&, double&) {});
}

// Where the first difference is, or "" when every element has the same bits.
std::string first_difference(SEXP result, const std::vector<double>& expected, int H) {
  const double* got = REAL(result);
  for (std::size_t e = 0; e < expected.size(); ++e)
    if (!test_values::same_bits(got[e], expected[e]) && !(std::isnan(got[e]) && std::isnan(expected[e])))
      return "row " + std::to_string(e % H) + " column " + std::to_string(e / H) + ": " + std::to_string(got[e]) +
             " for " + std::to_string(expected[e]);
  return "";
}

struct Size {
  int nrow, ncol;
};

TEST(Rotate, EveryElementIsItsOwnPlainEvaluation) {
  const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {9, 5}, {5, 9}, {64, 64}, {257, 129}, {31, 300}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double angles[] = {0.0,   M_PI / 2,       -M_PI / 2, M_PI,     30 * M_PI / 180, 0.3,
                           -1.1,  2.5,            -1e-17,    1e-9,     M_PI / 4,        1e300,
                           nan,   INFINITY,       3 * M_PI / 2, 5.0383946488294313};
  std::mt19937_64 rng(20261231);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const Size& s : sizes) {
    Protected m(Rf_allocMatrix(REALSXP, s.nrow, s.ncol));
    Protected c(Rf_allocMatrix(REALSXP, s.nrow, s.ncol));
    for (R_xlen_t e = 0; e < Rf_xlength(c.value); ++e) REAL(c.value)[e] = uniform(rng);
    std::fill(REAL(m.value), REAL(m.value) + Rf_xlength(m.value), 0.0);
    for (int degree = 1; degree <= 9; ++degree) {
      Protected d(Rf_ScalarInteger(degree));
      for (double angle : angles) {
        Protected a(Rf_ScalarReal(angle));
        const std::vector<double> expected = rotation_reference(c.value, s.nrow, s.ncol, angle, degree);
        for (int threads : {1, 4}) {
          set_thread_count(threads);
          Protected got(rotate(m.value, c.value, a.value, d.value));
          set_thread_count(1);
          EXPECT_EQ(first_difference(got.value, expected, s.nrow), "")
              << s.nrow << "x" << s.ncol << " degree " << degree << " angle " << angle << " threads " << threads;
        }
      }
    }
  }
}

// Non-finite and signed-zero coefficients reach the sums of folded and
// unfolded elements alike: their NaN, Inf and zero signs come out as alone.
TEST(Rotate, SpecialCoefficientsGiveTheBitsOfThePlainEvaluation) {
  const int H = 40, W = 37;
  Protected m(Rf_allocMatrix(REALSXP, H, W));
  Protected c(Rf_allocMatrix(REALSXP, H, W));
  std::fill(REAL(m.value), REAL(m.value) + H * W, 0.0);
  for (int e = 0; e < H * W; ++e) REAL(c.value)[e] = e % 5 == 0 ? -0.0 : 0.0;
  REAL(c.value)[3 * H + 7] = INFINITY;
  REAL(c.value)[20 * H + 20] = std::numeric_limits<double>::quiet_NaN();
  REAL(c.value)[36 * H + 39] = -INFINITY;
  REAL(c.value)[10 * H + 30] = 1e308;
  for (int degree = 1; degree <= 9; ++degree) {
    Protected d(Rf_ScalarInteger(degree));
    for (double angle : {0.0, 0.7, -2.0}) {
      Protected a(Rf_ScalarReal(angle));
      Protected got(rotate(m.value, c.value, a.value, d.value));
      EXPECT_EQ(first_difference(got.value, rotation_reference(c.value, H, W, angle, degree), H), "")
          << "degree " << degree << " angle " << angle;
    }
  }
}

// R's generator seeded as set.seed(s) does.
void seed_generator(int s) {
  Protected value(Rf_ScalarInteger(s));
  Protected call(Rf_lang2(Rf_install("set.seed"), value.value));
  Rf_eval(call.value, R_GlobalEnv);
}

// The jittered rotations: two draws per element in element order, turned
// (rotate_3) and damped by the masks, added to the base position; the
// generator left where the call leaves it.
TEST(Rotate, JitteredElementsAreTheirOwnPlainEvaluation) {
  const Size sizes[] = {{1, 6}, {9, 5}, {64, 64}, {130, 67}};
  std::mt19937_64 rng(20261232);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0), mask_value(0.0, 255.0);
  for (const Size& s : sizes) {
    const int H = s.nrow, W = s.ncol;
    Protected m(Rf_allocMatrix(REALSXP, H, W)), c(Rf_allocMatrix(REALSXP, H, W));
    Protected row_mask(Rf_allocMatrix(REALSXP, H, W)), col_mask(Rf_allocMatrix(REALSXP, H, W));
    for (int e = 0; e < H * W; ++e) {
      REAL(m.value)[e] = 0.0;
      REAL(c.value)[e] = uniform(rng);
      // Some elements undamped, some not moved along an axis at all.
      REAL(row_mask.value)[e] = e % 7 == 0 ? 255.0 : e % 5 == 0 ? 0.0 : mask_value(rng);
      REAL(col_mask.value)[e] = e % 11 == 0 ? 255.0 : mask_value(rng);
    }
    for (int degree : {1, 2, 3, 4, 5, 9}) {
      Protected d(Rf_ScalarInteger(degree));
      for (double angle : {0.4, -2.0, M_PI / 2}) {
        for (double ratio : {0.0, 1.0, 2.5}) {  // 0: rotate_2, else rotate_3 with that ratio
          const double sd = 0.6, co = cosine(angle), sm = sine(-angle);
          Protected a(Rf_ScalarReal(angle)), sigma(Rf_ScalarReal(sd)), f(Rf_ScalarReal(ratio));
          seed_generator(degree);
          Protected got(ratio == 0.0 ? rotate_2(m.value, c.value, a.value, d.value, sigma.value, row_mask.value,
                                                col_mask.value)
                                     : rotate_3(m.value, c.value, a.value, d.value, sigma.value, row_mask.value,
                                                col_mask.value, f.value));
          const double after = unif_rand();
          seed_generator(degree);
          GetRNGstate();
          const std::vector<double> expected =
              rotation_reference(c.value, H, W, angle, degree, [&](int j, int i, double& x, double& y) {
                const double d1 = Rf_rnorm(0.0, sd), d2 = Rf_rnorm(0.0, sd);
                double ex = d1, ey = d2;
                if (ratio != 0.0) {
                  ex = d1 * co + (ratio * sm) * d2;
                  ey = (ratio * co) * d2 - sm * d1;
                }
                const index_t e = index_t(i) * H + j;
                x = x + (1.0 - REAL(col_mask.value)[e] / 255.0) * ex;
                y = y + (1.0 - REAL(row_mask.value)[e] / 255.0) * ey;
              });
          PutRNGstate();
          EXPECT_EQ(unif_rand(), after);
          EXPECT_EQ(first_difference(got.value, expected, H), "")
              << H << "x" << W << " degree " << degree << " angle " << angle << " ratio " << ratio;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
