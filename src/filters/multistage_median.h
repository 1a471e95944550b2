// Multistage median: medians over one-pixel-wide lines through the centre,
// combined with the centre value in medians of three.
#pragma once

#include "core/matrix_view.h"

namespace quorvel {

// Writes the interior of `out` for window size w. Four-line form: medians of
// the horizontal, vertical, diagonal and anti-diagonal lines; two-window form:
// medians of the cross and of the two diagonals (2w − 1 values each).
void multistage_median_interior(MatrixView in, int w, bool two_windows, double* out);

}  // namespace quorvel
