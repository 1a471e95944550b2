// The block grid, in sixty-four bits.
#include <gtest/gtest.h>

#include "filters/block.h"

namespace quorvel {
namespace {

TEST(BlockGrid, CountsInSixtyFourBits) {
  const BlockGrid grid = block_grid(100000, 1, 50000, 1, 49999, 0);
  EXPECT_EQ(grid.row_step, 1);
  EXPECT_EQ(grid.count(), 50001);
  EXPECT_EQ(grid.block_length() * grid.count(), 2500050000LL);
  const BlockGrid gap = block_grid(5, 4, 2, 2, -1, 0);
  EXPECT_EQ(gap.row_step, 3);
  EXPECT_EQ(gap.grid_rows, 2);
  EXPECT_EQ(gap.grid_cols, 2);
  // The most negative overlap still gives one block, not a wrapped step.
  const BlockGrid far = block_grid(3, 3, 3, 3, -2147483647, 0);
  EXPECT_EQ(far.grid_rows, 1);
}

}  // namespace
}  // namespace quorvel
