// Argument checks and sampling grids shared by the resamplers.
#pragma once

#include "core/matrix_frame.h"

#include <utility>
#include <vector>

namespace quorvel {

// rows × columns of the source matrix M (argument 1): its data are not read.
struct SourceSize {
  int nrow;
  int ncol;
};
SourceSize source_size(SEXP M);

// A double matrix of exactly the source size (coefficients of the spline).
MatrixView coefficient_matrix(SEXP coefficients, SourceSize source);

// Spline degree 1..9 for the resamplers: anything else is refused.
int resampler_degree(SEXP degree);

// (rows, columns) of a target size: two non-negative integers.
std::pair<int, int> target_size(SEXP size);

// Nothing can be sampled from an empty source: refused, or (require_samples)
// refused unless the output is empty too.
void require_source_samples(int src_rows, int src_cols);
void require_samples(int src_rows, int src_cols, int out_rows, int out_cols);

// A jitter mask read at output element (r, k): its displacement factor is
// 1 − value / 255. It must cover rows × cols; larger masks are read at (r, k).
struct Mask {
  const double* data;
  int nrow;
  double factor(int r, int k) const { return 1.0 - data[r + index_t(k) * nrow] / 255.0; }
};
Mask mask_matrix(SEXP mask, const char* what, int rows, int cols);

// The coefficient or sample matrix handed to a native interpolation routine
// as an R vector and its size: false, and nothing read, unless the size is
// positive and the vector holds width × height doubles.
bool native_matrix(SEXP x, int width, int height, MatrixView* view);

}  // namespace quorvel
