// The NaN-window scan, and the kernels that note NaN while they read.
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace rank_test;

// The extremum and fixed median kernels report NaN from their own reads of
// the input: a NaN in any column (first, last, inside a block or after the
// last block) and any row is seen.
TEST(RankFilters, KernelsReportNan) {
  std::mt19937_64 rng(18);
  for (int w = 1; w <= 15; w += 2)
    for (int extra : {0, 1, w - 1, w + 1, 2 * w + 3})
      for (int trial = 0; trial < 6; ++trial) {
        TestMatrix m = make_matrix(w + int(rng() % 9), w + extra, Values::continuous, rng);
        const bool plant = trial > 0;
        if (plant) m.data[rng() % m.data.size()] = (trial % 2) ? NA_REAL : R_NaN;
        std::vector<double> out(m.data.size());
        for (Extremum which : {Extremum::min, Extremum::max})
          EXPECT_EQ(extremum_filter(m.view(), w, which, out.data()), plant)
              << label(Values::continuous, m, w, 0, 0);
        if (w == 3) {
          EXPECT_EQ(median3x3_filter(m.view(), out.data()), plant) << label(Values::continuous, m, w, 4, 4);
          EXPECT_EQ(median3x3_filter_four_lanes(m.view(), out.data()), plant)
              << label(Values::continuous, m, w, 4, 4);
        }
        if (w == 5) {
          EXPECT_EQ(median5x5_filter(m.view(), out.data()), plant) << label(Values::continuous, m, w, 12, 12);
          EXPECT_EQ(median5x5_filter_four_lanes(m.view(), out.data()), plant)
              << label(Values::continuous, m, w, 12, 12);
        }
        if (w == 7) {
          EXPECT_EQ(median7x7_filter(m.view(), out.data()), plant) << label(Values::continuous, m, w, 24, 24);
          EXPECT_EQ(median7x7_filter_four_lanes(m.view(), out.data()), plant)
              << label(Values::continuous, m, w, 24, 24);
        }
      }
  // Every single position, on one shape with a partial last block.
  TestMatrix m = make_matrix(6, 11, Values::continuous, rng);
  std::vector<double> out(m.data.size());
  for (std::size_t p = 0; p < m.data.size(); ++p) {
    const double kept = m.data[p];
    m.data[p] = R_NaN;
    EXPECT_TRUE(extremum_filter(m.view(), 3, Extremum::max, out.data())) << "position " << p;
    EXPECT_TRUE(extremum_filter(m.view(), 5, Extremum::min, out.data())) << "position " << p;
    EXPECT_TRUE(median3x3_filter(m.view(), out.data())) << "position " << p;
    m.data[p] = kept;
  }
  // The same for the 5 × 5 median, on a shape with an odd last column and
  // a partial last group of rows.
  m = make_matrix(13, 12, Values::continuous, rng);
  out.assign(m.data.size(), 0.0);
  for (std::size_t p = 0; p < m.data.size(); ++p) {
    const double kept = m.data[p];
    m.data[p] = R_NaN;
    EXPECT_TRUE(median5x5_filter(m.view(), out.data())) << "position " << p;
    EXPECT_TRUE(median5x5_filter_four_lanes(m.view(), out.data())) << "position " << p;
    m.data[p] = kept;
  }
  // The 7 × 7 median: a last group of columns with two windows and an
  // overlapping last group of rows; then two bands of rows, the second
  // overlapping the first.
  for (auto [rows, cols] : {std::pair{13, 12}, std::pair{140, 8}}) {
    m = make_matrix(rows, cols, Values::continuous, rng);
    out.assign(m.data.size(), 0.0);
    for (std::size_t p = 0; p < m.data.size(); ++p) {
      const double kept = m.data[p];
      m.data[p] = R_NaN;
      EXPECT_TRUE(median7x7_filter(m.view(), out.data())) << rows << "x" << cols << " position " << p;
      EXPECT_TRUE(median7x7_filter_four_lanes(m.view(), out.data())) << rows << "x" << cols << " position " << p;
      m.data[p] = kept;
    }
  }
}

// The NaN blocks the extremum kernels note while reading equal those of a
// scan: rows at block edges (63, 64) and band edges (extremum_band_rows and
// the band's halo), the first and last rows, for the direct joins and the
// blocks, every window size the two take, w = 1 included.
TEST(RankFilters, ExtremumKernelsNoteTheNanBlocksOfAScan) {
  std::mt19937_64 rng(23);
  const int band = extremum_band_rows;
  const int rows_of_interest[] = {0, 1, nan_block - 1, nan_block, 2 * nan_block + 5, band - 2, band - 1, band,
                                  band + 1, band + 9, band + nan_block};
  for (int w : {1, 3, 5, 9, 11, 13, 31})
    for (int nrow : {w + 3, 130, band + 7, band + 2 * nan_block + 1})
      for (int trial = 0; trial < 4; ++trial) {
        TestMatrix m = make_matrix(nrow, w + 2 + int(rng() % 5), Values::continuous, rng);
        const int planted = trial == 0 ? 0 : 1 + int(rng() % 6);
        for (int t = 0; t < planted; ++t) {
          const int row = trial == 1 ? int(rng() % unsigned(nrow)) : rows_of_interest[rng() % 11] % nrow;
          const int col = int(rng() % unsigned(m.ncol));
          m.data[std::size_t(row) + std::size_t(col) * std::size_t(nrow)] = (t % 2) ? NA_REAL : R_NaN;
        }
        if (trial == 3) m.data[m.data.size() - 1] = R_NaN;  // the last row of the last column
        NanBlocks scanned(m.view());
        scanned.scan(m.view());
        const int per_column = (nrow + nan_block - 1) / nan_block;
        for (Extremum which : {Extremum::min, Extremum::max})
          for (int direct_max_w : {0, extremum_direct_max_w, 11}) {
            std::vector<double> out(m.data.size());
            NanBlocks noted(m.view());
            EXPECT_EQ(extremum_filter(m.view(), w, which, out.data(), noted, direct_max_w), scanned.any());
            for (int c = 0; c < m.ncol; ++c)
              EXPECT_TRUE(std::equal(noted.column(c), noted.column(c) + per_column, scanned.column(c)))
                  << "w=" << w << " " << nrow << "x" << m.ncol << " column " << c << " direct to " << direct_max_w;
          }
      }
}

TEST(RankFilters, NanWindowsAreFoundExactly) {
  std::mt19937_64 rng(17);
  for (int w : {1, 3, 5, 9})
    for (int trial = 0; trial < 20; ++trial) {
      TestMatrix m = make_matrix(w + int(rng() % 10), w + int(rng() % 10), Values::continuous, rng);
      const int nans = int(rng() % 4);
      for (int t = 0; t < nans; ++t) m.data[rng() % m.data.size()] = (t % 2) ? NA_REAL : R_NaN;
      EXPECT_EQ(holds_nan(m.view()), nans > 0 && std::any_of(m.data.begin(), m.data.end(), [](double x) { return std::isnan(x); }));
      std::vector<char> flagged(m.data.size(), 0);
      for_each_nan_window(m.view(), w, [&](index_t idx) { flagged[idx] = 1; });
      const std::vector<index_t> offsets = square_window_offsets(w, m.nrow);
      const int h = (w - 1) / 2;
      for (int j = 0; j < m.ncol; ++j)
        for (int i = 0; i < m.nrow; ++i) {
          const index_t idx = i + index_t(j) * m.nrow;
          bool expected = false;
          if (i >= h && i < m.nrow - h && j >= h && j < m.ncol - h)
            for (index_t offset : offsets) expected |= std::isnan(m.data[idx + offset]);
          EXPECT_EQ(bool(flagged[idx]), expected) << "w=" << w << " pixel " << idx;
        }
    }
}

// Windows holding at least `need` NaN, on tall matrices (where few NaN are
// followed row by row) and dense ones, against a direct count.
TEST(RankFilters, WindowsWithEnoughNanAreFoundExactly) {
  std::mt19937_64 rng(19);
  for (int w : {1, 3, 5, 9})
    for (int nans : {1, 3, 40, 400})
      for (int trial = 0; trial < 4; ++trial) {
        TestMatrix m = make_matrix(w + 200 + int(rng() % 60), w + int(rng() % 12), Values::continuous, rng);
        for (int t = 0; t < nans; ++t) m.data[rng() % m.data.size()] = (t % 2) ? NA_REAL : R_NaN;
        // A column with more NaN than a window column keeps.
        if (trial == 3)
          for (int i = 0; i < m.nrow; i += 2) m.data[std::size_t(i)] = R_NaN;
        const index_t area = index_t(w) * w;
        for (index_t need : {index_t(1), index_t(2), (area + 1) / 2, area}) {
          std::vector<char> flagged(m.data.size(), 0);
          for_each_nan_window(m.view(), w, need, [&](index_t idx) { flagged[idx] += 1; });
          const std::vector<index_t> offsets = square_window_offsets(w, m.nrow);
          const int h = (w - 1) / 2;
          int wrong = 0;
          for (int j = 0; j < m.ncol; ++j)
            for (int i = 0; i < m.nrow; ++i) {
              const index_t idx = i + index_t(j) * m.nrow;
              index_t count = 0;
              if (i >= h && i < m.nrow - h && j >= h && j < m.ncol - h)
                for (index_t offset : offsets) count += std::isnan(m.data[idx + offset]);
              if (flagged[idx] != (count >= need && count > 0 ? 1 : 0) && wrong++ < 3)
                ADD_FAILURE() << "w=" << w << " need=" << need << " pixel " << idx << " count " << count;
            }
        }
      }
}

}  // namespace
}  // namespace quorvel
