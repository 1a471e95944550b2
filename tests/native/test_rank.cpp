// The fast rank kernels against the reference path: every result must be the
// same double (a zero of either sign where the window holds both zeros).
#include "filters/rank.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "filters/rank/order_keys.h"
#include "filters/comparator_network.h"
#include "filters/rank/median5x5_network.h"
#include "tests/native/rank_test_support.h"

#include <gtest/gtest.h>

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using rank_test::acceptable;
using rank_test::same_bits;
using rank_test::TestMatrix;

enum class Values { continuous, few, constant, sorted_runs, specials, with_nan };
// Leaves out with_nan: the tests that call a kernel directly use this list, because repairing
// windows that hold NaN is the dispatcher's work, not the kernel's.
const Values numeric_kinds[] = {Values::continuous, Values::few, Values::constant, Values::sorted_runs,
                                Values::specials};

const char* name_of(Values kind) {
  switch (kind) {
    case Values::continuous: return "continuous";
    case Values::few: return "few";
    case Values::constant: return "constant";
    case Values::sorted_runs: return "sorted runs";
    case Values::specials: return "specials";
    case Values::with_nan: return "with NaN";
  }
  return "?";
}

// Fills a matrix in storage order, down each column in turn, so the same generator state gives the
// same matrix. No kind produces -7.0, which the comparisons use to mark pixels not written.
TestMatrix make_matrix(int nrow, int ncol, Values kind, std::mt19937_64& rng) {
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {-inf, inf, 0.0, -0.0, 4.9e-324, -4.9e-324, DBL_MIN / 2, 1e308, -1e308, 1.0, -1.0};
  // Both zeros are present, so many windows tie between them and the fast path may return the
  // other sign than the reference.
  const double few[] = {-1.0, -0.0, 0.0, 0.5, 2.0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TestMatrix m{std::vector<double>(std::size_t(nrow) * ncol), nrow, ncol};
  double run = 0;
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    double& x = m.data[i];
    switch (kind) {
      case Values::continuous: x = unit(rng); break;
      case Values::few: x = few[rng() % 5]; break;
      case Values::constant: x = 0.25; break;
      // A run climbs by less than 1e-3 per element and restarts at a random height about once in
      // seven, which gives short ascending stretches down the columns. A run may carry on from the
      // foot of one column into the top of the next.
      case Values::sorted_runs: run = (rng() % 7 == 0) ? unit(rng) : run + unit(rng) * 1e-3; x = run; break;
      // A third of the elements come from the extreme values, the rest lie between -0.5 and 0.5,
      // so subnormals and zeros land in the middle ranks and infinities at the ends.
      case Values::specials: x = (rng() % 3 == 0) ? specials[rng() % 11] : unit(rng) - 0.5; break;
      case Values::with_nan: {
        // One element in ten is missing, half of them NaN and half NA. A 3 × 3 window is then free
        // of both with probability 0.9^9, about 0.39, so small windows come in both sorts.
        const unsigned pick = unsigned(rng() % 20);
        x = pick == 0 ? R_NaN : pick == 1 ? NA_REAL : unit(rng);
        break;
      }
    }
  }
  return m;
}

// Runs both filters on the same matrix and compares interior pixels only; the border band is not
// looked at. acceptable decides each pixel from its window, because two results may differ in the
// sign of a zero.
template <class Fast, class Reference>
void expect_same_interior(const TestMatrix& m, int w, Fast&& fast, Reference&& reference, const std::string& what) {
  // Both outputs start from the same marker, so an interior pixel that only one filter fails to
  // write shows up as a difference.
  std::vector<double> a(m.data.size(), -7.0), b(m.data.size(), -7.0);
  fast(m.view(), a.data());
  reference(m.view(), b.data());
  const int h = (w - 1) / 2;
  int wrong = 0;
  for_each_interior(m.nrow, m.ncol, h, h, [&](index_t idx) {
    // wrong rises only for a mismatch, since && stops at an acceptable pixel. The first three
    // mismatches are reported and the rest stay silent, which keeps a broken kernel from flooding
    // the log; the test has failed by then anyway.
    if (!acceptable(m.view(), w, idx, a[idx], b[idx]) && wrong++ < 3)
      ADD_FAILURE() << what << ": pixel " << idx << " fast " << a[idx] << " reference " << b[idx];
  });
}

std::string label(Values kind, int nrow, int ncol, int w, index_t k) {
  return std::string(name_of(kind)) + " " + std::to_string(nrow) + "x" + std::to_string(ncol) +
         " w=" + std::to_string(w) + " k=" + std::to_string(k);
}

// Every rank for windows up to 7 × 7; for larger ones both ends, the middle
// and its neighbours, and one random rank.
std::vector<index_t> ranks_to_test(int w, std::mt19937_64& rng) {
  // Ranks count from 0 and n is odd, so mid is the exact median: for w = 5, n = 25 and mid = 12.
  const index_t n = index_t(w) * w, mid = (n - 1) / 2;
  std::vector<index_t> ranks;
  if (w <= 7) {
    for (index_t k = 0; k < n; ++k) ranks.push_back(k);
  } else {
    // For w = 9 this gives 0, 1, 39, 40, 41, 79, 80 and a random rank, which may repeat one of the
    // others.
    ranks = {0, 1, mid - 1, mid, mid + 1, n - 2, n - 1, index_t(rng() % std::uint64_t(n))};
  }
  return ranks;
}

// Goes through the dispatcher, so NaN input is included here and must come out as the reference
// has it, whichever kernel is chosen.
TEST(RankFilters, OrderStatisticMatchesReferenceForEveryWindowSize) {
  std::mt19937_64 rng(11);
  for (int w = 1; w <= 31; w += 2)
    for (Values kind : {Values::continuous, Values::few, Values::constant, Values::sorted_runs, Values::specials,
                        Values::with_nan}) {
      // Rows and columns beyond the window size: {0, 0} leaves a single interior pixel, {3, 10}
      // leaves 4 rows by 11 columns of output and {10, 3} the reverse.
      const int extra[][2] = {{0, 0}, {3, 10}, {10, 3}};
      for (const auto& e : extra) {
        // Windows above 15 skip the single-pixel shape; the line below gives them two more columns
        // instead.
        if (w > 15 && e[0] + e[1] == 0) continue;
        const TestMatrix m = make_matrix(w + e[0], w + e[1] + (w > 15 ? 2 : 0), kind, rng);
        for (index_t k : ranks_to_test(w, rng))
          expect_same_interior(
              m, w, [&](MatrixView in, double* out) { order_statistic_filter(in, w, k, out); },
              [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
              label(kind, m.nrow, m.ncol, w, k));
      }
    }
}

// The kernels one by one, each on every shape it may meet, so that none is
// covered only through the choice the dispatcher happens to make.
TEST(RankFilters, NetworkKernelMatchesReference) {
  std::mt19937_64 rng(12);
  // Runs one window size past network_max_w, so the kernel is also held to the reference just
  // beyond that bound.
  for (int w = 1; w <= network_max_w + 2; w += 2)
    for (Values kind : numeric_kinds) {
      const TestMatrix m = make_matrix(w + int(rng() % 40), w + int(rng() % 9), kind, rng);
      // Passing k as both ranks, with the flag false, asks for one plain order statistic, which is
      // what the reference computes.
      for (index_t k : ranks_to_test(w, rng))
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { pruned_network_filter(in, w, k, k, false, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, k, out); },
            "network " + label(kind, m.nrow, m.ncol, w, k));
    }
}

TEST(RankFilters, SortedWindowKernelMatchesReference) {
  std::mt19937_64 rng(13);
  for (int w = 1; w <= 31; w += 2)
    for (Values kind : numeric_kinds) {
      // Column counts that leave every size of last column group.
      const TestMatrix m = make_matrix(w + int(rng() % 12), w + int(rng() % 8), kind, rng);
      // Ranks are drawn for a window of at most 7 and then stretched over the real one, so large
      // windows get 49 evenly spread ranks instead of the few that ranks_to_test would pick for
      // them.
      for (index_t k : ranks_to_test(std::min(w, 7), rng)) {
        // For w = 9 the factor is 81 / 49: k = 24 becomes 39 and k = 48 becomes 79. Up to w = 7
        // the factor is 1 and k passes unchanged. The outer min keeps the rank below w * w.
        const index_t rank = std::min<index_t>(k * (index_t(w) * w) / (std::min(w, 7) * std::min(w, 7)), index_t(w) * w - 1);
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { sorted_blocks_filter(in, w, rank, rank, false, out); },
            [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, rank, out); },
            "sorted window " + label(kind, m.nrow, m.ncol, w, rank));
      }
    }
}

// The row counts step through many remainders of a vector-sized group, and the two column counts
// leave 6 or 7 output columns, so both an even and an odd number occur.
TEST(RankFilters, MedianKernelsMatchReference) {
  std::mt19937_64 rng(14);
  for (Values kind : numeric_kinds)
    for (int rows : {3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 23, 40})
      for (int w : {3, 5, 7})
        for (int extra : {5, 6}) {
          // A window taller than the matrix has no interior.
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
              "median kernel " + label(kind, m.nrow, m.ncol, w, mid));
          // The builds that CPUs without AVX-512 run.
          if (w <= 5)
            expect_same_interior(
                m, w,
                [&](MatrixView in, double* out) {
                  // There is a four-lane build to test for 3 and 5 only, hence the bound on w
                  // above.
                  if (w == 3) median3x3_filter_four_lanes(in, out);
                  else median5x5_filter_four_lanes(in, out);
                },
                [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, mid, out); },
                "four-lane median kernel " + label(kind, m.nrow, m.ncol, w, mid));
        }
}

// The 5 × 5 median's tables, composed as the kernel composes them, on every
// 0-1 input whose columns are sorted (the column sort maps any 0-1 window to
// one of these): two neighbouring windows over six columns.
TEST(RankFilters, Median5NetworksSelectTheMedian) {
  // Runs the tables on plain ints, so the networks themselves are checked apart from any vector
  // code.
  auto run = [](const Comparator* net, std::size_t size, int* v) { run_network<int>(net, size, v, 1); };
  for (int bits = 0; bits < 32; ++bits) {
    int column[5], ones = 0;
    // The assignment's value is added to ones, so one pass both unpacks the bits and counts them.
    for (int r = 0; r < 5; ++r) ones += column[r] = (bits >> r) & 1;
    run(median5::column_sort, std::size(median5::column_sort), column);
    // Ascending order puts the zeros first. With bits = 5 there are two ones, so the column must
    // read 0, 0, 0, 1, 1.
    for (int r = 0; r < 5; ++r) ASSERT_EQ(column[r], r >= 5 - ones ? 1 : 0) << "bits " << bits;
  }
  int columns_zeros[6];
  for (int pattern = 0; pattern < 6 * 6 * 6 * 6 * 6 * 6; ++pattern) {
    // The base-6 digits of pattern are the zero counts of the six columns, each 0 to 5; pattern 8
    // gives 2, 1, 0, 0, 0, 0. A sorted 0-1 column is fixed by its zero count, so 6^6 = 46656
    // patterns cover them all.
    for (int c = 0, p = pattern; c < 6; ++c, p /= 6) columns_zeros[c] = p % 6;
    auto value = [&](int c, int r) { return r < columns_zeros[c] ? 0 : 1; };
    int shared[20];
    // Columns 1 to 4 belong to both windows, so they are merged once. Window 0 adds column 0 and
    // window 1 adds column 5.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 5; ++r) shared[5 * c + r] = value(c + 1, r);
    run(median5::shared_merge, std::size(median5::shared_merge), shared);
    for (int side = 0; side < 2; ++side) {
      const int own = side == 0 ? 0 : 5;
      int v[11];
      // Six of the 20 shared values are enough. A shared value of rank s ends between ranks s and
      // s + 5 once the five own values join, and the median has rank 12, so only ranks 7 to 12 can
      // still reach it. With the own column that makes 11 values.
      for (int r = 0; r < 6; ++r) v[r] = shared[median5::shared_ranks[r]];
      for (int r = 0; r < 5; ++r) v[6 + r] = value(own, r);
      run(median5::final_merge, std::size(median5::final_merge), v);
      int zeros = columns_zeros[own];
      for (int c = 1; c < 5; ++c) zeros += columns_zeros[c];
      // Of 25 sorted values the one at rank 12 is zero exactly when at least 13 of them are zeros.
      ASSERT_EQ(v[median5::final_median], zeros > 12 ? 0 : 1) << "pattern " << pattern << " side " << side;
    }
  }
}

// By the 0-1 principle a comparator network that selects correctly on every
// 0-1 input selects correctly on every input: all 512 windows of 3 × 3.
TEST(RankFilters, ThreeByThreeKernelsOnEveryZeroOneWindow) {
  // A 3 × 3 matrix has one interior pixel, so each pattern tests exactly one window.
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

// The minimum is rank 0 and the maximum rank w * w - 1, so the order-statistic reference serves
// for both.
void expect_extrema_match(const TestMatrix& m, int w, Values kind) {
  const index_t last = index_t(w) * w - 1;
  expect_same_interior(
      m, w, [&](MatrixView in, double* out) { extremum_filter(in, w, Extremum::min, out); },
      [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, 0, out); },
      "min " + label(kind, m.nrow, m.ncol, w, 0));
  expect_same_interior(
      m, w, [&](MatrixView in, double* out) { extremum_filter(in, w, Extremum::max, out); },
      [&](MatrixView in, double* out) { order_statistic_filter_reference(in, w, last, out); },
      "max " + label(kind, m.nrow, m.ncol, w, last));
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
  // The output has nrow - w + 1 rows, so these heights give one row less than a band, a band and
  // one row, exactly two bands, and two bands and six rows.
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
  // Storage runs down the columns, so this index is the foot of the third column, which is read
  // only for the last rows of output.
  m.data[std::size_t(m.nrow) * 3 - 1] = R_NaN;
  EXPECT_TRUE(extremum_filter(m.view(), 3, Extremum::min, out.data()));
}

// The extremum and 3 × 3 median kernels report NaN from their own reads of
// the input: a NaN in any column (first, last, inside a block or after the
// last block) and any row is seen.
TEST(RankFilters, KernelsReportNan) {
  std::mt19937_64 rng(18);
  for (int w = 1; w <= 15; w += 2)
    for (int extra : {0, 1, w - 1, w + 1, 2 * w + 3})
      for (int trial = 0; trial < 6; ++trial) {
        TestMatrix m = make_matrix(w + int(rng() % 9), w + extra, Values::continuous, rng);
        // Trial 0 plants nothing and must report false, so a kernel that always answers true fails
        // too. Odd trials plant NA and even ones NaN.
        const bool plant = trial > 0;
        if (plant) m.data[rng() % m.data.size()] = (trial % 2) ? NA_REAL : R_NaN;
        std::vector<double> out(m.data.size());
        // A planted cell may lie in the border band. It still falls in some interior window, so it
        // must be reported.
        for (Extremum which : {Extremum::min, Extremum::max})
          EXPECT_EQ(extremum_filter(m.view(), w, which, out.data()), plant)
              << label(Values::continuous, m.nrow, m.ncol, w, 0);
        if (w == 3) {
          EXPECT_EQ(median3x3_filter(m.view(), out.data()), plant) << label(Values::continuous, m.nrow, m.ncol, w, 4);
          EXPECT_EQ(median3x3_filter_four_lanes(m.view(), out.data()), plant)
              << label(Values::continuous, m.nrow, m.ncol, w, 4);
        }
        if (w == 5) {
          EXPECT_EQ(median5x5_filter(m.view(), out.data()), plant) << label(Values::continuous, m.nrow, m.ncol, w, 12);
          EXPECT_EQ(median5x5_filter_four_lanes(m.view(), out.data()), plant)
              << label(Values::continuous, m.nrow, m.ncol, w, 12);
        }
      }
  // Every single position, on one shape with a partial last block.
  TestMatrix m = make_matrix(6, 11, Values::continuous, rng);
  std::vector<double> out(m.data.size());
  for (std::size_t p = 0; p < m.data.size(); ++p) {
    // Each value is put back after its turn, so there is only ever one NaN and no other position
    // can hide a miss.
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
  // The new matrix has 156 elements where the one before had 66, so the output has to grow before
  // a kernel writes to it.
  out.assign(m.data.size(), 0.0);
  for (std::size_t p = 0; p < m.data.size(); ++p) {
    const double kept = m.data[p];
    m.data[p] = R_NaN;
    EXPECT_TRUE(median5x5_filter(m.view(), out.data())) << "position " << p;
    EXPECT_TRUE(median5x5_filter_four_lanes(m.view(), out.data())) << "position " << p;
    m.data[p] = kept;
  }
}

TEST(RankFilters, MinmaxAndRunningMaxMatchReference) {
  std::mt19937_64 rng(16);
  for (int w = 1; w <= 21; w += 2)
    for (Values kind : {Values::continuous, Values::few, Values::specials, Values::with_nan}) {
      const TestMatrix m = make_matrix(w + int(rng() % 15), w + int(rng() % 15), kind, rng);
      const index_t n = index_t(w) * w;
      for (index_t k : {index_t(0), index_t(1), (n - 1) / 2, n - 2, n - 1}) {
        // For w = 1 there is a single rank, and the candidates 1 and n - 2 = -1 fall outside it.
        if (k < 0 || k >= n) continue;
        expect_same_interior(
            m, w, [&](MatrixView in, double* out) { minmax_snap_filter(in, w, k, out); },
            [&](MatrixView in, double* out) { minmax_snap_filter_reference(in, w, k, out); },
            "minmax " + label(kind, m.nrow, m.ncol, w, k));
      }
      expect_same_interior(
          m, w, [&](MatrixView in, double* out) { running_max_filter(in, w, out); },
          [&](MatrixView in, double* out) { running_max_filter_reference(in, w, out); },
          "running max " + label(kind, m.nrow, m.ncol, w, 0));
    }
}

TEST(RankFilters, NanWindowsAreFoundExactly) {
  std::mt19937_64 rng(17);
  for (int w : {1, 3, 5, 9})
    for (int trial = 0; trial < 20; ++trial) {
      TestMatrix m = make_matrix(w + int(rng() % 10), w + int(rng() % 10), Values::continuous, rng);
      // From none to three missing values. Two draws may hit the same cell, so the matrix is
      // searched again below instead of trusting this count.
      const int nans = int(rng() % 4);
      for (int t = 0; t < nans; ++t) m.data[rng() % m.data.size()] = (t % 2) ? NA_REAL : R_NaN;
      EXPECT_EQ(holds_nan(m.view()), nans > 0 && std::any_of(m.data.begin(), m.data.end(), [](double x) { return std::isnan(x); }));
      std::vector<char> flagged(m.data.size(), 0);
      for_each_nan_window(m.view(), w, [&](index_t idx) { flagged[idx] = 1; });
      // Distances from a window's centre to its cells in column-major storage, which let the check
      // read each window straight from the data.
      const std::vector<index_t> offsets = square_window_offsets(w, m.nrow);
      const int h = (w - 1) / 2;
      // Walks the border as well, where expected stays false, so a flag on a pixel without a full
      // window is an error.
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

TEST(RankFilters, OrderKeysFollowTheNumericOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // -0.0 and 0.0 compare equal as doubles, but their keys must differ, with the negative zero
  // first. The smallest subnormals stand on either side of them, so a key that flushed them to
  // zero would fail.
  const double ascending[] = {-inf, -1e308, -1.0, -DBL_MIN, -4.9e-324, -0.0, 0.0, 4.9e-324, DBL_MIN, 1.0, 1e308, inf};
  for (std::size_t i = 0; i + 1 < sizeof ascending / sizeof *ascending; ++i) {
    EXPECT_LT(order_key(ascending[i]), order_key(ascending[i + 1])) << ascending[i];
    // The key must also convert back without loss. Bits are compared because == would accept a
    // zero of the wrong sign.
    EXPECT_TRUE(same_bits(key_value(order_key(ascending[i])), ascending[i]));
  }
}

}  // namespace
}  // namespace quorvel
