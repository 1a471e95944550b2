// The separable window extrema, by direct joins for small windows and by
// blocks for the others.
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace rank_test;

void expect_extrema_match(const TestMatrix& m, int w, Values kind) {
  const index_t last = index_t(w) * w - 1;
  expect_same_interior(
      m, w, [&](MatrixView in, double* out) { extremum_filter(in, w, Extremum::min, out); },
      [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, 0, out); },
      "min " + label(kind, m, w, 0, 0));
  expect_same_interior(
      m, w, [&](MatrixView in, double* out) { extremum_filter(in, w, Extremum::max, out); },
      [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, last, out); },
      "max " + label(kind, m, w, last, last));
}

TEST(RankFilters, ExtremumKernelMatchesReference) {
  std::mt19937_64 rng(15);
  for (int w = 1; w <= 31; w += 2)
    for (Values kind : numeric_kinds)
      for (int extra : {0, 1, 5, 2 * w + 3}) {
        const TestMatrix m = make_matrix(w + int(rng() % 20), w + extra, kind, rng);
        expect_extrema_match(m, w, kind);
      }
}

// Tall matrices are cut into bands of rows: results across band edges, and
// a last band of just one output row.
TEST(RankFilters, ExtremumKernelAcrossRowBands) {
  std::mt19937_64 rng(19);
  for (int w : {1, 3, 9, 11})
    for (int nrow : {extremum_band_rows + w - 2, extremum_band_rows + w, 2 * extremum_band_rows + w - 1,
                     2 * extremum_band_rows + w + 5})
      for (Values kind : {Values::continuous, Values::few}) {
        const TestMatrix m = make_matrix(nrow, w + 4, kind, rng);
        expect_extrema_match(m, w, kind);
      }
  // A NaN in the last row is seen.
  TestMatrix m = make_matrix(2 * extremum_band_rows + 4, 5, Values::continuous, rng);
  std::vector<double> out(m.data.size());
  m.data[std::size_t(m.nrow) * 3 - 1] = R_NaN;
  EXPECT_TRUE(extremum_filter(m.view(), 3, Extremum::min, out.data()));
}

// The direct joins and the blocks, each on the window sizes the other takes
// (the blocks beyond the largest direct join whatever the limit).
TEST(RankFilters, ExtremumDirectJoinsAndBlocksBothMatchReference) {
  std::mt19937_64 rng(20);
  for (int w : {3, 5, 7, 9, 11})
    for (Values kind : numeric_kinds)
      for (int direct_max_w : {0, 11}) {
        const TestMatrix m = make_matrix(w + int(rng() % 20), w + int(rng() % 12), kind, rng);
        const index_t last = index_t(w) * w - 1;
        const std::string how = direct_max_w ? "direct " : "blocks ";
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { extremum_filter(in, w, Extremum::min, out, direct_max_w); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, 0, out); },
            how + "min " + label(kind, m, w, 0, 0));
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { extremum_filter(in, w, Extremum::max, out, direct_max_w); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, last, out); },
            how + "max " + label(kind, m, w, last, last));
      }
}

}  // namespace
}  // namespace quorvel
