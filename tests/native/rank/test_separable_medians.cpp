// The separable medians from 9 × 9 on (and their four-lane builds) against
// the reference, at shapes around their bands, lanes and steps of windows.
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace rank_test;

// Rows and columns: the window alone, one more (two windows), 2w + 3, and
// across the bands of rows (131, 257: one band and a part, two and a part).
std::vector<int> sides(int w) { return {w, w + 1, 2 * w + 3, 131, 257}; }

TEST(RankFilters, SeparableMediansMatchReference) {
  std::mt19937_64 rng(31);
  int shape = 0;
  for (int w = separable_median_min_w; w <= separable_median_max_w; w += 2)
    for (int rows : sides(w))
      for (int cols : sides(w)) {
        // Each kind of values in turn, ties, ±0 and ±Inf among them; the
        // largest shapes every kind.
        const int n = std::size(numeric_kinds);
        const int kinds = rows > 200 && cols > 200 ? n : 1;
        for (int k = 0; k < kinds; ++k) {
          const Values kind = numeric_kinds[(shape++) % n];
          const TestMatrix m = make_matrix(rows, cols, kind, rng);
          const index_t mid = (index_t(w) * w - 1) / 2;
          const auto reference = [&](MatrixView in, double* out) {
            order_statistic_filter_reference(in, w, mid, out);
          };
          const std::string what = label(kind, m, w, mid, mid);
          expect_same_interior(
              m, w, [&](MatrixView in, double* out) { EXPECT_FALSE(median_separable_filter(in, w, out)); },
              reference, "separable median " + what);
          expect_same_interior(
              m, w,
              [&](MatrixView in, double* out) { EXPECT_FALSE(median_separable_filter_four_lanes(in, w, out)); },
              reference, "four-lane separable median " + what);
        }
      }
}

// NaN and NA read as +Inf by the kernel, then the dispatcher's NaN windows:
// through order_statistic_filter at densities from one NaN to all, and the
// kernel's report of NaN wherever one lies (first and last rows and columns,
// inside a band, in the overlapping last band).
TEST(RankFilters, SeparableMediansWithNan) {
  std::mt19937_64 rng(32);
  for (int w = separable_median_min_w; w <= separable_median_max_w; w += 2) {
    const index_t mid = (index_t(w) * w - 1) / 2;
    for (Values kind : {Values::with_nan, Values::sparse_nan})
      for (auto [rows, cols] : {std::pair{w + 1, 2 * w + 3}, std::pair{257, w + 5}}) {
        const TestMatrix m = make_matrix(rows, cols, kind, rng);
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { order_statistic_filter(in, w, mid, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, mid, out); },
            "median " + label(kind, m, w, mid, mid));
      }
    TestMatrix all = make_matrix(w + 3, w + 4, Values::constant, rng);
    std::fill(all.data.begin(), all.data.end(), NA_REAL);
    expect_same_interior(
        all, w, [&](MatrixView in, double* out) { order_statistic_filter(in, w, mid, out); },
        [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, mid, out); },
        "median of NA " + label(Values::constant, all, w, mid, mid));
    for (auto [rows, cols] : {std::pair{w + 6, w + 4}, std::pair{140, w + 1}}) {
      TestMatrix m = make_matrix(rows, cols, Values::continuous, rng);
      std::vector<double> out(m.data.size());
      const int r[] = {0, w / 2, rows / 2, rows - 1}, c[] = {0, cols / 2, cols - 1};
      for (int i : r)
        for (int j : c) {
          double& x = m.data[std::size_t(i) + std::size_t(j) * rows];
          const double kept = x;
          x = (i + j) % 2 ? NA_REAL : R_NaN;
          EXPECT_TRUE(median_separable_filter(m.view(), w, out.data())) << w << " " << i << "," << j;
          EXPECT_TRUE(median_separable_filter_four_lanes(m.view(), w, out.data())) << w << " " << i << "," << j;
          x = kept;
        }
    }
  }
}

}  // namespace
}  // namespace quorvel
