// Sample variance of every square window.
#pragma once

#include "core/matrix_view.h"

namespace quorvel {

// Writes the interior of `out`: per window, mean = (sum in table order) / n,
// then the sum of squared deviations in table order over n − 1 (two passes).
void local_variance_interior(MatrixView in, int w, double* out);

}  // namespace quorvel
