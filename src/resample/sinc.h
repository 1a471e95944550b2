// The sinc scaler's kernel, for the entry point and the native tests.
#pragma once

#include "core/matrix_view.h"

#include <cstddef>
#include <cstdint>

namespace quorvel {

// out (rows × cols) from `in` with N taps per output sample: the rows pass,
// then the columns pass, each sum in ascending tap order from 0.0. Its
// scratch (the intermediate for a block of output columns, kept row taps)
// stays within `budget_bytes` where it can: at least one intermediate column
// and one block of row taps. The budget changes nothing in the result.
void sinc_scale_kernel(MatrixView in, int rows, int cols, int N, double* out, std::int64_t budget_bytes);

// That scratch for a source of src_rows rows (at least 1) and a result of
// rows × cols (both at least 1): output columns per intermediate block and
// the intermediate's doubles, output rows per block of row taps, and whether
// the taps of every row are kept (else of one block), with their count of
// indices and of weights.
struct SincScratch {
  int col_block;
  std::size_t inter_values;
  int row_block;
  bool all_rows;
  std::size_t row_tap_values;
};
SincScratch sinc_scratch(int src_rows, int rows, int cols, int N, std::int64_t budget_bytes);

}  // namespace quorvel
