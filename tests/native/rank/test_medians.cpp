// The fixed small medians: 3 × 3, 5 × 5 (and their four-lane builds) and
// 7 × 7, with the 5 × 5 kernel's merge tables.
#include "filters/rank.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"
#include "filters/rank/median5x5_network.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

namespace quorvel {
namespace {

using namespace rank_test;

TEST(RankFilters, MedianKernelsMatchReference) {
  std::mt19937_64 rng(14);
  for (Values kind : numeric_kinds)
    for (int rows : {3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 23, 40})
      for (int w : {3, 5, 7})
        for (int extra : {5, 6}) {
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
          if (w <= 5)
            expect_same_interior(
                m, w,
                [&](MatrixView in, double* out) {
                  if (w == 3) median3x3_filter_four_lanes(in, out);
                  else median5x5_filter_four_lanes(in, out);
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
