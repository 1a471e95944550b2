/*
 * Turns R arguments of the resamplers into sizes, views and masks, refusing unusable ones through
 * fail; native_matrix instead returns false, leaving the answer to its caller.
 */
#include "resample/resample_frame.h"

#include "core/messages.h"
#include "resample/spline_core.h"

#include <string>

namespace quorvel {

SourceSize source_size(SEXP M) {
  require_matrix(M);
  const auto [nrow, ncol] = matrix_dims(M);
  return {nrow, ncol};
}

MatrixView coefficient_matrix(SEXP coefficients, SourceSize source) {
  const MatrixView c = require_double_matrix(coefficients, "coefficients");
  if (c.nrow != source.nrow || c.ncol != source.ncol) fail("coefficients must have the dimensions of M");
  return c;
}

int resampler_degree(SEXP degree) {
  const int n = read_int(degree, "degree");
  if (!valid_spline_degree(n)) fail(msg::invalid_spline_degree);
  return n;
}

std::pair<int, int> target_size(SEXP size) {
  const auto [rows, cols] = read_int_pair(size, "target size");
  // Zero passes: an empty target is valid and require_samples then accepts even an empty source.
  if (rows == NA_INTEGER || cols == NA_INTEGER || rows < 0 || cols < 0)
    fail("target size must be two non-negative integers");
  return {rows, cols};
}

void require_source_samples(int src_rows, int src_cols) {
  if (src_rows < 1 || src_cols < 1) fail("cannot resample an empty matrix");
}

void require_samples(int src_rows, int src_cols, int out_rows, int out_cols) {
  if (out_rows > 0 && out_cols > 0) require_source_samples(src_rows, src_cols);
}

Mask mask_matrix(SEXP mask, const char* what, int rows, int cols) {
  const MatrixView m = require_double_matrix(mask, what);
  if (m.nrow < rows || m.ncol < cols)
    fail(std::string(what) + " must have at least " + std::to_string(rows) + " rows and " + std::to_string(cols) +
         " columns");
  // The stride is the mask's own row count, not `rows`, so a larger mask is still read at (r, k).
  return {m.data, m.nrow};
}

bool native_matrix(SEXP x, int width, int height, MatrixView* view) {
  // Testing width first keeps the division from dividing by zero, and dividing avoids overflow in
  // width × height. For 4 × 3, length 11 gives 2 < 3 and is refused; 12 gives 3 and passes.
  if (width < 1 || height < 1 || TYPEOF(x) != REALSXP || XLENGTH(x) / width < height) return false;
  *view = {REAL(x), height, width};
  return true;
}

}  // namespace quorvel
