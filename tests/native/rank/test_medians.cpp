// The fixed small medians: 3 × 3, 5 × 5 and 7 × 7 (and their four-lane
// builds), with the 5 × 5 and 7 × 7 kernels' merge tables.
#include "filters/rank.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"
#include "filters/rank/median5x5_network.h"
#include "filters/rank/median7x7_network.h"
#include "filters/rank/nan_windows.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace rank_test;

// Shapes: fewer centre rows than a vector (the general network), a last
// group of rows overlapping the one before, the 7 × 7 kernel's bands of 128
// centre rows (one and a part, two exactly), and every count of windows in
// the last group of columns.
TEST(RankFilters, MedianKernelsMatchReference) {
  std::mt19937_64 rng(14);
  for (Values kind : numeric_kinds)
    for (int rows : {3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 23, 40, 140, 262})
      for (int w : {3, 5, 7})
        for (int extra : {0, 1, 2, 3, 4, 5, 6}) {
          if (rows < w) continue;
          const TestMatrix m = make_matrix(rows, w + extra, kind, rng);
          const index_t mid = (index_t(w) * w - 1) / 2;
          expect_same_interior(
              m, w,
              [&](MatrixView in, double* out) {
                if (w == 3) median3x3_filter(in, out);
                else if (w == 5) median5x5_filter(in, out);
                else median7x7_filter(in, out);
              },
              [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, mid, out); },
              "median kernel " + label(kind, m, w, mid, mid));
          // The builds that CPUs without AVX-512 run.
          expect_same_interior(
              m, w,
              [&](MatrixView in, double* out) {
                if (w == 3) median3x3_filter_four_lanes(in, out);
                else if (w == 5) median5x5_filter_four_lanes(in, out);
                else median7x7_filter_four_lanes(in, out);
              },
              [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, mid, out); },
              "four-lane median kernel " + label(kind, m, w, mid, mid));
        }
}

// The 5 × 5 median's tables, composed as the kernel composes them, on every
// 0-1 input whose columns are sorted (the column sort maps any 0-1 window to
// one of these): two neighbouring windows over six columns.
TEST(RankFilters, Median5NetworksSelectTheMedian) {
  auto run = [](const Comparator* net, std::size_t size, int* v) { run_network<int>(net, size, v, 1); };
  for (int bits = 0; bits < 32; ++bits) {
    int column[5], ones = 0;
    for (int r = 0; r < 5; ++r) ones += column[r] = (bits >> r) & 1;
    run(median5::column_sort, std::size(median5::column_sort), column);
    for (int r = 0; r < 5; ++r) ASSERT_EQ(column[r], r >= 5 - ones ? 1 : 0) << "bits " << bits;
  }
  int columns_zeros[6];
  for (int pattern = 0; pattern < 6 * 6 * 6 * 6 * 6 * 6; ++pattern) {
    for (int c = 0, p = pattern; c < 6; ++c, p /= 6) columns_zeros[c] = p % 6;
    auto value = [&](int c, int r) { return r < columns_zeros[c] ? 0 : 1; };
    int shared[20];
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 5; ++r) shared[5 * c + r] = value(c + 1, r);
    run(median5::shared_merge, std::size(median5::shared_merge), shared);
    for (int side = 0; side < 2; ++side) {
      const int own = side == 0 ? 0 : 5;
      int v[11];
      for (int r = 0; r < 6; ++r) v[r] = shared[median5::shared_ranks[r]];
      for (int r = 0; r < 5; ++r) v[6 + r] = value(own, r);
      run(median5::final_merge, std::size(median5::final_merge), v);
      int zeros = columns_zeros[own];
      for (int c = 1; c < 5; ++c) zeros += columns_zeros[c];
      ASSERT_EQ(v[median5::final_median], zeros > 12 ? 0 : 1) << "pattern " << pattern << " side " << side;
    }
  }
}

// The 7 × 7 median's tables the same way, on every 0-1 window whose seven
// columns are sorted (8^7 of them): columns 0, 1 the pair a window shares
// with one neighbour, 2..5 the two pairs it shares with three, 6 its own.
TEST(RankFilters, Median7NetworksSelectTheMedian) {
  auto run = [](const Comparator* net, std::size_t size, int* v) { run_network<int>(net, size, v, 1); };
  for (int bits = 0; bits < 128; ++bits) {
    int column[7], ones = 0;
    for (int r = 0; r < 7; ++r) ones += column[r] = (bits >> r) & 1;
    run(median7::column_sort, std::size(median7::column_sort), column);
    for (int r = 0; r < 7; ++r) ASSERT_EQ(column[r], r >= 7 - ones ? 1 : 0) << "bits " << bits;
  }
  int zeros[7];
  auto sorted_pair = [&](int c, int* pair) {
    int v[14];
    for (int r = 0; r < 14; ++r) v[r] = r % 7 < zeros[c + r / 7] ? 0 : 1;
    run(median7::pair_merge, std::size(median7::pair_merge), v);
    for (int r = 0; r < 14; ++r) pair[r] = v[median7::pair_order[r]];
  };
  for (int pattern = 0; pattern < 8 * 8 * 8 * 8 * 8 * 8 * 8; ++pattern) {
    int total = 0;
    for (int c = 0, p = pattern; c < 7; ++c, p /= 8) total += zeros[c] = p % 8;
    int four[28], two[36], last[15];
    sorted_pair(2, four);
    sorted_pair(4, four + 14);
    run(median7::four_merge, std::size(median7::four_merge), four);
    for (int r = 0; r < 22; ++r) two[r] = four[median7::four_ranks[r]];
    sorted_pair(0, two + 22);
    for (int r = 0; r < 14; ++r) ASSERT_EQ(two[22 + r], r < zeros[0] + zeros[1] ? 0 : 1) << "pattern " << pattern;
    run(median7::two_merge, std::size(median7::two_merge), two);
    for (int r = 0; r < 8; ++r) last[r] = two[median7::two_ranks[r]];
    for (int r = 0; r < 7; ++r) last[8 + r] = r < zeros[6] ? 0 : 1;
    run(median7::final_merge, std::size(median7::final_merge), last);
    ASSERT_EQ(last[median7::final_median], total > 24 ? 0 : 1) << "pattern " << pattern;
  }
}

// Through the dispatcher, which marks the windows whose median falls among
// their NaN, at NaN densities from none to all: the fixed medians report NaN
// from their own reads.
TEST(RankFilters, MedianKernelsAtEveryNanDensity) {
  std::mt19937_64 rng(15);
  for (double density : {0.0, 0.001, 0.1, 1.0})
    for (int w : {3, 5, 7})
      for (int shape = 0; shape < 4; ++shape) {
        // 0.1 % needs a large matrix to hold any NaN at all.
        const int rows = density == 0.001 ? 150 + shape : w + 2 * shape, cols = density == 0.001 ? 60 : w + 3 * shape;
        TestMatrix m = make_matrix(rows, cols, Values::few, rng);
        const std::size_t n = std::size_t(std::llround(density * double(m.data.size())));
        for (std::size_t t = 0; t < n; ++t) m.data[t] = (t % 2) ? NA_REAL : R_NaN;
        std::shuffle(m.data.begin(), m.data.end(), rng);
        const index_t mid = (index_t(w) * w - 1) / 2;
        const std::string what = "density " + std::to_string(density) + " " + label(Values::few, m, w, mid, mid);
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { order_statistic_filter(in, w, mid, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, mid, out); }, what);
        std::vector<double> out(m.data.size());
        const bool saw = w == 3 ? median3x3_filter(m.view(), out.data())
                                : w == 5 ? median5x5_filter(m.view(), out.data()) : median7x7_filter(m.view(), out.data());
        EXPECT_EQ(saw, holds_nan(m.view())) << what;
      }
}

// By the 0-1 principle a comparator network that selects correctly on every
// 0-1 input selects correctly on every input: all 512 windows of 3 × 3.
TEST(RankFilters, ThreeByThreeKernelsOnEveryZeroOneWindow) {
  TestMatrix m{std::vector<double>(9), 3, 3};
  for (int pattern = 0; pattern < 512; ++pattern) {
    for (int b = 0; b < 9; ++b) m.data[b] = (pattern >> b) & 1;
    expect_same_interior(
        m, 3, [&](MatrixView in, double* out) { median3x3_filter(in, out); },
        [&](MatrixView in, double* out) { order_statistic_filter_reference(in, 3, 4, out); },
        "median3x3 pattern " + std::to_string(pattern));
    for (index_t k = 0; k < 9; ++k)
      expect_same_interior(
          m, 3, [&](MatrixView in, double* out) { pruned_network_filter(in, 3, k, k, false, out); },
          [&](MatrixView in, double* out) { order_statistic_filter_reference(in, 3, k, out); },
          "network pattern " + std::to_string(pattern) + " k=" + std::to_string(k));
  }
}

}  // namespace
}  // namespace quorvel
