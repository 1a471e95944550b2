// Block tiling: the grid of equally sized blocks laid over a matrix.
#pragma once

#include <cstdint>

#include "core/matrix_view.h"

namespace quorvel {

// Steps and counts in 64 bits, so that no product of sizes wraps.
struct BlockGrid {
  int block_rows, block_cols;
  std::int64_t row_step, col_step;    // block size − overlap, at least 1
  std::int64_t grid_rows, grid_cols;  // (size − overlap) / step, truncated
  std::int64_t count() const { return grid_rows * grid_cols; }
  std::int64_t block_length() const { return std::int64_t(block_rows) * block_cols; }
};

// Needs 1 ≤ block size ≤ matrix size and overlap < block size in both
// directions.
BlockGrid block_grid(int nrow, int ncol, int block_rows, int block_cols, int row_overlap, int col_overlap);

// Block i (down the grid columns first) as column i of `blocks`, and its
// 1-based top-left row and column as column i of `positions`.
void cut_blocks(MatrixView in, const BlockGrid& grid, double* blocks, int* positions);

}  // namespace quorvel
