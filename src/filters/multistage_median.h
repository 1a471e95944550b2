// Multistage median: medians over one-pixel-wide lines through the centre,
// combined with the centre value in medians of three.
#pragma once

#include <utility>
#include <vector>

#include "core/matrix_frame.h"

namespace quorvel {

// Compare-exchange steps (lower index first) after which wire (n − 1) / 2
// holds the median of n values under the library's total order: a merge
// exchange network with the steps that cannot reach that wire removed.
std::vector<std::pair<int, int>> median_network(int n);

// Writes the interior of `out` for window size w. Four-line form: medians of
// the horizontal, vertical, diagonal and anti-diagonal lines; two-window form:
// medians of the cross and of the two diagonals (2w − 1 values each).
void multistage_median_interior(MatrixView in, int w, bool two_windows, double* out);

}  // namespace quorvel
