// Linear neighbourhood filters. Each kernel writes only the interior of `out`
// (the pixels whose whole window lies inside the matrix); the entry points fill
// the border band.
#pragma once

#include "core/matrix_view.h"

namespace quorvel {

// Repeated pairwise sums, w − 1 passes down the columns and then w − 1 across
// them, divided by 4^(w − 1). Where those sums could overflow (a finite value
// beyond DBL_MAX / 4^(w − 1), or w ≥ 513) every sum is halved instead: the
// same bits as the sums carried out without overflow and then divided, unless
// a halved sum falls into the subnormal range.
void binomial_filter_interior(MatrixView in, int w, double* out);

// Window mean from a sum run down each column: restarted from the full window
// at the first interior row, then (S + new bottom row) − old top row.
void average_filter_interior(MatrixView in, int w, double* out);

// |weighted difference| of the 3 × 3 neighbourhood, capped at 255: direction
// 1 takes the right column minus the left one, any other the upper row minus
// the lower one. Needs nrow, ncol ≥ 3.
void sobel_filter_interior(MatrixView in, int direction, double* out);

// Correlation with an n × m coefficient matrix in column-major order, each
// window summed from 0 in that order (no mirroring). n and m odd, within the
// matrix.
void correlation_filter_interior(MatrixView in, int n, int m, const double* coefficients, double* out);

}  // namespace quorvel
