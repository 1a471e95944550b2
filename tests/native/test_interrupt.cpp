// Every long-running entry point polls, and what the poll throws reaches R
// as an error after the kernel's frames are unwound (not a terminate). The
// poller here throws instead of asking R, so no signal is needed.
#include "core/interface.h"
#include "core/interrupt.h"
#include "core/r_boundary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The text is distinctive so that an error from any other cause, such as a rejected argument, does
// not pass for an interrupt.
void throwing_poller() { throw quorvel::error("stopped by the poller"); }

// R's error catcher takes a plain function and a void pointer, so the callable travels through the
// pointer and must outlive the catch.
SEXP run(void* call) { return (*static_cast<std::function<SEXP()>*>(call))(); }

// Called by R only when an error is caught. It stores the condition for the caller, and its own
// return value is not used.
SEXP keep_condition(SEXP condition, void* kept) {
  *static_cast<SEXP*>(kept) = condition;
  return R_NilValue;
}

// Returns an empty string if the call finishes without an error. The condition is not protected
// once the catch returns, so its message, the first element, is copied out before anything else
// can allocate in R.
std::string r_error_of(std::function<SEXP()> call) {
  SEXP condition = R_NilValue;
  R_tryCatchError(run, &call, keep_condition, &condition);
  if (condition == R_NilValue) return "";
  return R_CHAR(STRING_ELT(VECTOR_ELT(condition, 0), 0));
}

// Adds a ripple of 0 to 0.75 in steps of 0.125 that repeats every seven elements, so even a value
// of 0.0 gives a varying matrix. The result is unprotected, and the caller must protect it before
// the next allocation.
SEXP matrix(int nrow, int ncol, double value) {
  SEXP m = Rf_allocMatrix(REALSXP, nrow, ncol);
  double* d = REAL(m);
  for (R_xlen_t k = 0; k < Rf_xlength(m); ++k) d[k] = value + double(k % 7) * 0.125;
  return m;
}

SEXP integers(std::vector<int> v) {
  SEXP x = Rf_allocVector(INTSXP, R_xlen_t(v.size()));
  for (std::size_t k = 0; k < v.size(); ++k) INTEGER(x)[k] = v[k];
  return x;
}

TEST(Interrupt, EveryLongKernelPollsAndUnwindsToAnRError) {
  SEXP M = PROTECT(matrix(600, 600, 0.5));
  // Computed before the throwing poller is installed, or this call would itself be stopped. The
  // line adds two entries to the protection stack: the degree and the result.
  SEXP C = PROTECT(bspline_coefficients(M, PROTECT(integers({3}))));
  SEXP zeros = PROTECT(matrix(600, 600, 0.0));
  SEXP small = PROTECT(matrix(100, 100, 0.25));
  SEXP coef = PROTECT(matrix(5, 5, 0.04));
  SEXP sd0 = PROTECT(Rf_ScalarReal(0.0));
  SEXP angle = PROTECT(Rf_ScalarReal(0.3));
  SEXP i1 = PROTECT(integers({1})), i3 = PROTECT(integers({3})), i5 = PROTECT(integers({5})),
       i7 = PROTECT(integers({7})), i64 = PROTECT(integers({64})), i0 = PROTECT(integers({0}));
  SEXP i31 = PROTECT(integers({31})), i2 = PROTECT(integers({2})), i1011 = PROTECT(integers({1011}));
  // A window of 1011 does not fit in the 600 x 600 matrix, so that case gets a larger one.
  SEXP wide = PROTECT(matrix(1020, 1020, 0.5));
  SEXP p55 = PROTECT(integers({5, 5})), p22 = PROTECT(integers({2, 2})), p11 = PROTECT(integers({1, 1})),
       p600 = PROTECT(integers({600, 600})), p200 = PROTECT(integers({200, 200}));
  // The lambdas only store the calls; nothing runs until the poller is in place. They capture by
  // reference, so the protected objects must stay alive through the loop.
  const std::vector<std::pair<const char*, std::function<SEXP()>>> calls = {
      {"sobel_filter", [&] { return sobel_filter(M, i1); }},
      {"gen_filter", [&] { return gen_filter(M, p55, coef); }},
      {"local_variance", [&] { return local_variance(M, i7); }},
      {"binomial_filter2", [&] { return binomial_filter2(M, i5); }},
      {"average_filter", [&] { return average_filter(M, i7); }},
      {"m_median_filter", [&] { return m_median_filter(M, i7, i0); }},
      {"median_filter w=7", [&] { return median_filter(M, i7); }},
      {"median_filter w=31", [&] { return median_filter(M, i31); }},
      {"median_filter w=1011", [&] { return median_filter(wide, i1011); }},
      {"order_filter w=5 k=2", [&] { return order_filter(M, i5, i2); }},
      {"minmax_filter w=7", [&] { return minmax_filter(M, i7, i2); }},
      {"block", [&] { return block(M, p22, p11); }},
      {"bspline_coefficients", [&] { return bspline_coefficients(M, i3); }},
      {"scale_b", [&] { return scale_b(M, C, p600, i3, sd0); }},
      {"scale_phase", [&] { return scale_phase(M, C, i3); }},
      {"scale_bicubic", [&] { return scale_bicubic(M, p600, sd0); }},
      {"rotate", [&] { return rotate(M, C, angle, i3); }},
      {"rotate_2", [&] { return rotate_2(M, C, angle, i3, sd0, zeros, zeros); }},
      {"scale_sinc", [&] { return scale_sinc(small, p200, i64); }},
  };
  quorvel::set_interrupt_poller(throwing_poller);
  for (const auto& [name, call] : calls) {
    // The poll asks at most every 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // A kernel that finishes without polling yields an empty string here, so the inputs must be
    // big enough for each one to reach a poll.
    EXPECT_EQ(r_error_of(call), "stopped by the poller") << name;
  }
  // The poller is shared by the whole process; left in place, it would stop kernels called by
  // later tests.
  quorvel::set_interrupt_poller(nullptr);
  // Must equal the number of PROTECT calls above, counting the nested one in the line that sets C.
  UNPROTECT(23);
}

}  // namespace
