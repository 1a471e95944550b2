// The resamplers' scratch choices (tables for the whole grid or per block of
// rows, column sums, sinc intermediates per block of columns) must never
// change a bit of the result: each is run with no budget at all and with the
// default one.
#include "core/blocks.h"
#include "core/threads.h"
#include "resample/grid_resampler.h"
#include "resample/sinc.h"
#include "resample/spline_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Moves every third column, by displacements that depend only on the
// element, some of them 0; the others stay.
struct SomeColumnsMove {
  bool asks_generator() const { return false; }
  bool moves(int k) const { return k % 3 == 1; }
  void fill(int k, int r0, int n, double* dx, double* dy) const {
    for (int b = 0; b < n; ++b) {
      const int r = r0 + b;
      dx[b] = r % 5 == 0 ? 0.0 : 0.37 * std::sin(0.1 * r + k);
      dy[b] = r % 7 == 0 ? 0.0 : 0.41 * std::cos(0.3 * r - k);
    }
  }
};

template <class Kernel>
void expect_budget_free(int src_rows, int src_cols, int rows, int cols, bool range_test, const char* what) {
  const std::vector<double> data = random_values(std::size_t(src_rows) * src_cols, 7);
  const MatrixView src{data.data(), src_rows, src_cols};
  const GridAxis c = end_to_end_grid(src_cols, cols), r = end_to_end_grid(src_rows, rows);
  std::vector<double> roomy(std::size_t(rows) * cols), tight(roomy.size()), alone(roomy.size());
  resample_grid<Kernel>(src, c, r, range_test, SomeColumnsMove{}, roomy.data());
  resample_grid<Kernel>(src, c, r, range_test, SomeColumnsMove{}, tight.data(), 0);
  EXPECT_TRUE(same_bits(roomy, tight)) << what;
  // And each element as if evaluated alone.
  const SomeColumnsMove jitter;
  const std::size_t column_length = std::size_t(rows);
  std::vector<double> dx(column_length), dy(column_length);
  for (int k = 0; k < cols; ++k) {
    std::fill(dx.begin(), dx.end(), 0.0);
    std::fill(dy.begin(), dy.end(), 0.0);
    if (jitter.moves(k)) jitter.fill(k, 0, rows, dx.data(), dy.data());
    for (int q = 0; q < rows; ++q) {
      const double x = c[k] + dx[std::size_t(q)], y = r[q] + dy[std::size_t(q)];
      const bool inside = !range_test || (x >= 0 && x <= src_cols - 1.0 && y >= 0 && y <= src_rows - 1.0);
      alone[std::size_t(q) + std::size_t(k) * rows] = inside ? interpolate<Kernel>(src, x, y) : fill_value;
    }
  }
  EXPECT_TRUE(same_bits(roomy, alone)) << what;
}

TEST(ResampleScratch, GridResultsIgnoreTheBudget) {
  // More than one block of rows, a last group of columns short of four, and
  // enough output rows for the column sums.
  expect_budget_free<Spline<3>>(40, 9, 4500, 11, false, "spline 3");
  expect_budget_free<Spline<9>>(30, 6, 2049, 7, false, "spline 9");
  expect_budget_free<Spline<2>>(25, 8, 3000, 5, true, "spline 2, range test");
}

// Displacements as R's generator would give them: asked for on the calling
// thread only, element after element. Records where and in what order.
struct RecordedDraws {
  std::thread::id caller;
  mutable std::vector<index_t> next{0};  // the element the next fill must start at
  mutable bool elsewhere = false;
  mutable bool out_of_order = false;
  int rows;
  bool asks_generator() const { return true; }
  bool moves(int) const { return true; }
  void fill(int k, int r0, int n, double* dx, double* dy) const {
    if (std::this_thread::get_id() != caller) elsewhere = true;
    if (index_t(k) * rows + r0 != next[0]) out_of_order = true;
    next[0] = index_t(k) * rows + r0 + n;
    SomeColumnsMove{}.fill(k, r0, n, dx, dy);
  }
};

TEST(ResampleScratch, DrawsComeInElementOrderOnTheCallingThreadForEveryCount) {
  const int src_rows = 50, src_cols = 60, rows = 300, cols = 700;  // several blocks of draws
  const std::vector<double> data = random_values(std::size_t(src_rows) * src_cols, 5);
  const MatrixView src{data.data(), src_rows, src_cols};
  const GridAxis c = end_to_end_grid(src_cols, cols), r = end_to_end_grid(src_rows, rows);
  std::vector<double> one(std::size_t(rows) * cols);
  for (int count : {1, 2, 3, 7, 16}) {
    set_thread_count(count);
    for (bool range_test : {false, true}) {
      RecordedDraws draws{std::this_thread::get_id(), {0}, false, false, rows};
      std::vector<double> out(one.size());
      resample_grid<Spline<3>>(src, c, r, range_test, draws, out.data());
      EXPECT_FALSE(draws.elsewhere) << count;
      EXPECT_FALSE(draws.out_of_order) << count;
      EXPECT_EQ(draws.next[0], index_t(rows) * cols) << count;
      if (count == 1 && !range_test) one = out;
      if (!range_test) {
        EXPECT_TRUE(same_bits(out, one)) << count;
      }
    }
  }
  set_thread_count(1);
}

TEST(ResampleScratch, SincResultsIgnoreTheBudget) {
  const int H = 37, W = 23;
  const std::vector<double> data = random_values(std::size_t(H) * W, 11);
  const MatrixView in{data.data(), H, W};
  for (int N : {0, 1, 4, 9}) {
    const int rows = 53, cols = 41;
    std::vector<double> roomy(std::size_t(rows) * cols), tight(roomy.size()), middling(roomy.size());
    sinc_scale_kernel(in, rows, cols, N, roomy.data(), std::int64_t(1) << 30);
    // One intermediate column at a time, row taps per block.
    sinc_scale_kernel(in, rows, cols, N, tight.data(), 0);
    // A few columns at a time, every row's taps kept.
    sinc_scale_kernel(in, rows, cols, N, middling.data(), std::int64_t(H) * 5 * 8 + rows * N * 12);
    EXPECT_TRUE(same_bits(roomy, tight)) << "N=" << N;
    EXPECT_TRUE(same_bits(roomy, middling)) << "N=" << N;
  }
}

// Results of 2^31 − 1 elements, in one column or one row, and square ones of
// 2^52 (R's largest vector): the sizes are worked out without allocating.
constexpr int int_max = std::numeric_limits<int>::max();

// Blocks cut first … end − 1 exactly, in order, the last one ending at end,
// even where the next start would pass INT_MAX.
TEST(ResampleScratch, BlocksReachTheLargestCountWithoutWrapping) {
  struct Case {
    int first, end, block;
  };
  for (Case c : {Case{0, int_max, 2048}, Case{3, int_max - 3, 4096}, Case{0, int_max, 1 << 20},
                 Case{0, int_max, int_max}, Case{5, int_max, 16 << 20}, Case{0, 7, 3}, Case{4, 4, 2}}) {
    index_t expected = c.first, calls = 0;
    bool ordered = true;
    for_each_block(c.first, c.end, c.block, [&](int start, int n) {
      ordered = ordered && start == expected && n >= 1 && n <= c.block && index_t(start) + n <= c.end;
      expected = index_t(start) + n;
      ++calls;
    });
    EXPECT_TRUE(ordered) << c.first << " .. " << c.end << " by " << c.block;
    EXPECT_EQ(expected, c.end) << c.first << " .. " << c.end << " by " << c.block;
    EXPECT_EQ(calls, (index_t(c.end) - c.first + c.block - 1) / c.block);
  }
  EXPECT_EQ(block_length(int_max - 5, 2048, int_max), 5);
  EXPECT_EQ(block_length(0, 2048, int_max), 2048);
  EXPECT_EQ(element_count(int_max, 1), index_t(2147483647));
  EXPECT_EQ(bytes_of<double>(element_count(1, int_max)), index_t(17179869176));
  EXPECT_EQ(bytes_of<double>(element_count(1 << 26, 1 << 26)), index_t(1) << 55);
}

TEST(ResampleScratch, GridScratchOfTheLargestResultsStaysSmall) {
  struct Case {
    int rows, cols, src_rows;
  };
  const index_t tap_bytes = sizeof(AxisTaps<10>);
  for (Case c : {Case{int_max, 1, 5}, Case{1, int_max, 5}, Case{int_max, 1, int_max}, Case{int_max, 2, 1},
                 Case{1 << 26, 1 << 26, 1 << 20}})
    for (bool range_test : {false, true}) {
      const GridScratch s = grid_scratch(c.rows, c.cols, c.src_rows, 10, tap_bytes, range_test, -1);
      const index_t result_bytes = index_t(c.rows) * c.cols * index_t(sizeof(double));
      const index_t budget = scratch_budget(result_bytes);
      EXPECT_GT(result_bytes, 0);
      EXPECT_EQ(s.block, std::min(c.rows, 2048));
      EXPECT_GE(s.row_taps, std::size_t(s.block));
      EXPECT_LE(index_t(s.row_taps), index_t(c.rows));
      EXPECT_TRUE(!s.row_table || s.row_taps == std::size_t(c.rows));
      EXPECT_TRUE(s.row_taps <= 2048 || index_t(s.row_taps) * tap_bytes <= budget) << c.rows << " x " << c.cols;
      EXPECT_TRUE(!s.lines || (!range_test && index_t(s.line_values) * 8 <= budget));
      EXPECT_EQ(s.line_values, s.lines ? std::size_t(4) * std::size_t(c.src_rows) : 0);
    }
  // A column of 2^31 − 1 keeps its row taps per block: a table for it all
  // would be 2^31 entries of 120 bytes.
  EXPECT_FALSE(grid_scratch(int_max, 1, 5, 10, tap_bytes, false, -1).row_table);
  EXPECT_TRUE(grid_scratch(1, int_max, 5, 10, tap_bytes, false, -1).row_table);
}

TEST(ResampleScratch, SincScratchOfTheLargestResultsStaysSmall) {
  struct Case {
    int src_rows, rows, cols, taps;
  };
  for (Case c : {Case{3, int_max, 1, 8}, Case{3, 1, int_max, 8}, Case{int_max, 1, 1, 1}, Case{int_max, 2, int_max, 0},
                 Case{1 << 20, 1 << 26, 1 << 26, 1 << 20}}) {
    const index_t budget = scratch_budget(index_t(c.rows) * c.cols * index_t(sizeof(double)));
    const SincScratch s = sinc_scratch(c.src_rows, c.rows, c.cols, c.taps, budget);
    EXPECT_GE(s.col_block, 1);
    EXPECT_LE(s.col_block, c.cols);
    EXPECT_EQ(s.inter_values, std::size_t(c.src_rows) * std::size_t(s.col_block));
    // Within the budget but for the one column it cannot do without.
    EXPECT_TRUE(s.col_block == 1 || index_t(s.inter_values) * 8 <= budget);
    EXPECT_GE(s.row_block, 1);
    EXPECT_LE(s.row_block, c.rows);
    EXPECT_EQ(s.row_tap_values, std::size_t(s.all_rows ? c.rows : s.row_block) * std::size_t(c.taps));
    EXPECT_TRUE(!s.all_rows || index_t(s.row_tap_values) * 12 <= budget);
  }
}

}  // namespace
}  // namespace quorvel
