// The sinc scaler's kernel, for the entry point and the native tests.
#pragma once

#include "core/matrix_view.h"

#include <cstdint>

namespace quorvel {

// out (rows × cols) from `in` with N taps per output sample: the rows pass,
// then the columns pass, each sum in ascending tap order from 0.0. Its
// scratch (the intermediate for a block of output columns, kept row taps)
// stays within `budget_bytes` where it can: at least one intermediate column
// and one block of row taps. The budget changes nothing in the result.
void sinc_scale_kernel(MatrixView in, int rows, int cols, int N, double* out, std::int64_t budget_bytes);

}  // namespace quorvel
