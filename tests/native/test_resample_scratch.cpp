// The resamplers' scratch choices (tables for the whole grid or per block of
// rows, column sums, sinc intermediates per block of columns) must never
// change a bit of the result: each is run with no budget at all and with the
// default one.
#include "resample/grid_resampler.h"
#include "resample/sinc.h"
#include "resample/spline_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>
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

}  // namespace
}  // namespace quorvel
