// gen_filter and gen_filter1: correlation with a coefficient matrix.
#include "filters/linear.h"
#include "core/interface.h"

#include <vector>

#include "core/lanes.h"
#include "core/threads.h"
#include "core/matrix_frame.h"
#include "core/messages.h"

namespace quorvel {

namespace {

// T is either double or a vector of doubles: with a vector, each load at centre + offsets[l] takes
// that neighbour for several consecutive rows at once, so one call yields as many adjacent pixels
// as T has lanes. Terms are added in offset order whichever T is used.
template <class T>
QUORVEL_LANE_INLINE T correlate_at(const double* centre, const index_t* offsets, const double* coefficients,
                                   std::size_t count) {
  T acc = splat<T>(0.0);
  for (std::size_t l = 0; l < count; ++l) acc = acc + coefficients[l] * load<T>(centre + offsets[l]);
  return acc;
}

}  // namespace

QUORVEL_AVX2_CLONES void correlation_filter_interior(MatrixView in, int n, int m, const double* coefficients,
                                                     double* out) {
  // Offsets are relative to the centre pixel and depend on in.nrow, the stride between columns: a
  // 3 × 3 window with nrow = 10 spans −11 to +11. Entry l must pair with coefficients[l], so both
  // follow column-major order.
  const std::vector<index_t> offsets = window_offsets(n, m, in.nrow);
  const index_t* off = offsets.data();
  const std::size_t count = offsets.size();
  for_each_interior_group(in.nrow, in.ncol, (n - 1) / 2, (m - 1) / 2, index_t(count),
                          [&](index_t idx, auto pixels) QUORVEL_LAMBDA_INLINE {
                            using T = decltype(pixels);
                            store(out + idx, correlate_at<T>(in.data + idx, off, coefficients, count));
                          });
}

namespace {

// Sizes that the correlation window needs and the call does not check itself:
// an even size would reach past the far edge, a larger one past the matrix.
void check_correlation_window(int n, int m, int nrow, int ncol) {
  // NA_INTEGER is the smallest int, so it has to be tested before the n < 1 check to get its own
  // message.
  if (n == NA_INTEGER || m == NA_INTEGER) fail(msg::window_na);
  if (n < 1 || m < 1) fail(msg::window_below_one);
  if (n % 2 == 0 || m % 2 == 0) fail(msg::window_even);
  if (n > nrow || m > ncol) fail(msg::window_too_big);
}

SEXP correlation_call(SEXP M, SEXP size, SEXP coefficients) {
  require_matrix(M);
  require_integer(size, msg::window_not_integer);
  const auto [n, m] = read_int_pair(size, "window size");
  // The product is formed in R_xlen_t rather than int. Two negative sizes can still match, as −3 ×
  // −3 = 9 does, and are rejected only by check_correlation_window, which must therefore run
  // before the kernel.
  if (Rf_xlength(coefficients) != R_xlen_t(n) * R_xlen_t(m))
    fail("specified window size does not match the dimensions of the coefficient matrix/vector");
  const NumericMatrix matrix(M);
  const NumericVector weights(coefficients);
  const MatrixView in = matrix.view();
  check_correlation_window(n, m, in.nrow, in.ncol);
  cpp11::sexp result = new_double_matrix(in.nrow, in.ncol);
  double* out = REAL(result);
  // The (m − 1) / 2 margin is the columns a window needs on either side of its centre; the work
  // estimate per column is nrow pixels times n · m terms.
  split_interior_columns(in, (m - 1) / 2, out, index_t(in.nrow) * n * m, [&](MatrixView slice, double* slice_out) {
    opaque_kernel(correlation_filter_interior)(slice, n, m, weights.data(), slice_out);
  });
  // The kernel leaves pixels without a full window unwritten, so they take their input values
  // here.
  copy_border_band(in, out, (n - 1) / 2, (m - 1) / 2);
  return result;
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP gen_filter(SEXP M, SEXP size, SEXP coefficients) {
  QUORVEL_BEGIN
  return correlation_call(M, size, coefficients);
  QUORVEL_END
}

// Forms each step as M × coefficient + acc: the same doubles as gen_filter.
QUORVEL_EXPORT SEXP gen_filter1(SEXP M, SEXP size, SEXP coefficients) {
  QUORVEL_BEGIN
  return correlation_call(M, size, coefficients);
  QUORVEL_END
}
