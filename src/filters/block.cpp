/*
 * Cuts a matrix into equally sized, possibly overlapping blocks and returns them with their
 * positions. The entry point checks its arguments, derives the grid, allocates both results from
 * the grid's counts and only then copies. The same running block number selects the output column
 * in both results, so a block and its position stay paired.
 */
#include "filters/block.h"
#include "core/interface.h"
#include "core/interrupt.h"
#include "core/matrix_frame.h"

#include <algorithm>
#include <climits>

namespace quorvel {

BlockGrid block_grid(int nrow, int ncol, int block_rows, int block_cols, int row_overlap, int col_overlap) {
  BlockGrid grid{block_rows, block_cols, 0, 0, 0, 0};
  grid.row_step = std::int64_t(block_rows) - row_overlap;
  grid.col_step = std::int64_t(block_cols) - col_overlap;
  // For 11 rows, blocks of 4 and overlap 1, the step is 3 and (11 - 1) / 3 gives 3 blocks,
  // starting at rows 0, 3 and 6. The last ends at row 9, so row 10 belongs to no block.
  grid.grid_rows = (std::int64_t(nrow) - row_overlap) / grid.row_step;
  grid.grid_cols = (std::int64_t(ncol) - col_overlap) / grid.col_step;
  return grid;
}

void cut_blocks(MatrixView in, const BlockGrid& grid, double* blocks, int* positions) {
  const int br = grid.block_rows, bc = grid.block_cols;
  const index_t length = grid.block_length();
  index_t i = 0;
  WorkPoll poll;
  for (std::int64_t b = 0; b < grid.grid_cols; ++b) {
    const index_t col0 = grid.col_step * b;
    for (std::int64_t a = 0; a < grid.grid_rows; ++a, ++i) {
      const index_t row0 = grid.row_step * a;
      positions[2 * i] = int(row0 + 1);
      positions[2 * i + 1] = int(col0 + 1);
      double* target = blocks + i * length;
      const double* source = in.data + row0 + col0 * in.nrow;
      // A block may be the whole matrix: then its columns are counted one by one.
      const bool huge = length > WorkPoll::grain;
      for (int c = 0; c < bc; ++c) {
        // The source advances by the matrix's rows and the target by the block's, which packs the
        // block without gaps.
        std::copy_n(source + index_t(c) * in.nrow, br, target + index_t(c) * br);
        if (huge) poll.add(br);
      }
      if (!huge) poll.add(length);
    }
  }
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP block(SEXP M, SEXP dimensions, SEXP overlap) {
  QUORVEL_BEGIN
  require_matrix(M);
  const NumericMatrix matrix(M);
  require_integer(dimensions, "block dimensions must be integer values");
  require_integer(overlap, "block overlap must be integer values");
  // The view borrows storage that matrix may own, so matrix must outlive the cutting.
  const MatrixView in = matrix.view();
  const auto [br, bc] = read_int_pair(dimensions, "block dimensions");
  // NA_INTEGER is the smallest int, so a missing block dimension is refused here too.
  if (bc < 1 || br < 1) fail("block dimensions must be greater than 0");
  if (in.ncol < bc || in.nrow < br) fail("matrix dimensions must at least be equal to block dimensions");
  const auto [row_overlap, col_overlap] = read_int_pair(overlap, "block overlap");
  if (row_overlap == NA_INTEGER || col_overlap == NA_INTEGER) fail("block overlap must not be NA");
  if (col_overlap > bc || row_overlap > br) fail("blocks can't overlap by an amount larger than their own size");
  // A full overlap would give a grid step of 0: every block at the same place.
  if (col_overlap == bc || row_overlap == br) fail("blocks can't overlap by their whole size");
  const BlockGrid grid = block_grid(in.nrow, in.ncol, br, bc, row_overlap, col_overlap);
  // Both are matrix dimensions of the result; their product is left to R.
  if (grid.block_length() > INT_MAX || grid.count() > INT_MAX) fail("too many blocks or block elements for one matrix");

  // The narrowing casts lose nothing because both values were just checked against INT_MAX.
  cpp11::sexp blocks = new_double_matrix(int(grid.block_length()), int(grid.count()));
  cpp11::sexp positions = new_matrix(INTSXP, 2, int(grid.count()));
  cut_blocks(in, grid, REAL(blocks), INTEGER(positions));
  // The temporary label vector lives until the end of this statement, which keeps it protected
  // while the list is allocated and attached.
  Rf_setAttrib(positions, R_DimNamesSymbol, new_list({new_strings({"row", "col"}), R_NilValue}));
  cpp11::sexp result = new_list({blocks, positions});
  Rf_setAttrib(result, R_NamesSymbol, new_strings({"blocks", "positions"}));
  return result;
  QUORVEL_END
}
