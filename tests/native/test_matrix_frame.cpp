/*
 * Checks the index arithmetic that window filters share, on small column-major matrices: window
 * offsets, the border band and the walk over the interior. It also checks rank selection when NaN
 * is among the values.
 */
#include "core/matrix_frame.h"
#include "core/total_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace quorvel;

TEST(WindowOffsets, ColumnMajorWindowOrder) {
  // Each offset is column step x 10 + row step, so the top left neighbour is -10 - 1 = -11.
  const std::vector<index_t> t = square_window_offsets(3, 10);
  const std::vector<index_t> expected = {-11, -10, -9, -1, 0, 1, 9, 10, 11};
  EXPECT_EQ(t, expected);
  // 3 rows x 1 column and 1 row x 3 columns.
  EXPECT_EQ(window_offsets(3, 1, 7), (std::vector<index_t>{-1, 0, 1}));
  EXPECT_EQ(window_offsets(1, 3, 7), (std::vector<index_t>{-7, 0, 7}));
}

TEST(BorderBand, CopyAndZeroTouchExactlyTheBand) {
  const int nrow = 6, ncol = 7;
  std::vector<double> in(nrow * ncol);
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = double(k) + 1;
  for (int hr = 0; hr <= 2; ++hr)
    for (int hc = 0; hc <= 3; ++hc) {
      // The inputs start at 1, so the filler -1 cannot be mistaken for a copied or zeroed cell.
      // With both widths 0 it must survive everywhere.
      std::vector<double> copied(in.size(), -1.0), zeroed(in.size(), -1.0);
      copy_border_band({in.data(), nrow, ncol}, copied.data(), hr, hc);
      zero_border_band(zeroed.data(), nrow, ncol, hr, hc);
      for (int j = 0; j < ncol; ++j)
        for (int i = 0; i < nrow; ++i) {
          const bool band = i < hr || i >= nrow - hr || j < hc || j >= ncol - hc;
          const std::size_t k = i + std::size_t(j) * nrow;
          EXPECT_EQ(copied[k], band ? in[k] : -1.0);
          EXPECT_EQ(zeroed[k], band ? 0.0 : -1.0);
        }
    }
}

TEST(Interior, VisitsColumnsOuterRowsInner) {
  std::vector<index_t> seen;
  // Only column 2 and rows 1 and 2 are inside, giving 2 x 4 + 1 = 9 and then 10.
  for_each_interior(4, 5, 1, 2, [&](index_t idx) { seen.push_back(idx); });
  EXPECT_EQ(seen, (std::vector<index_t>{9, 10}));
  seen.clear();
  for_each_interior(3, 3, 0, 0, [&](index_t idx) { seen.push_back(idx); });
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 8);
}

TEST(TotalOrder, NaNAfterEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // In order these are -inf, -1, two zeros, 2, inf and three NaNs, since NA_REAL is also a NaN.
  // Ranks 6 to 8 are therefore NaN.
  std::vector<double> v = {nan, -1.0, 0.0, -inf, nan, inf, -0.0, 2.0, NA_REAL};
  EXPECT_EQ(select_rank(v.data(), index_t(v.size()), 0), -inf);
  EXPECT_EQ(select_rank(v.data(), index_t(v.size()), 1), -1.0);
  EXPECT_EQ(select_rank(v.data(), index_t(v.size()), 4), 2.0);
  EXPECT_EQ(select_rank(v.data(), index_t(v.size()), 5), inf);
  for (int r = 6; r < 9; ++r) EXPECT_TRUE(std::isnan(select_rank(v.data(), index_t(v.size()), r)));
  EXPECT_EQ(median_of_three(nan, 1.0, -2.0), 1.0);
  EXPECT_TRUE(std::isnan(median_of_three(nan, nan, 0.0)));
  EXPECT_EQ(median_of_three(3.0, 1.0, 2.0), 2.0);
}

}  // namespace
