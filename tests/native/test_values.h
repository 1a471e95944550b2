// The values every kernel test draws its matrices from: plain random numbers
// and the patterns that have broken fast kernels (ties, runs, signed zeros,
// denormals and infinities, clusters far below the spread, values that differ
// only in their last bits), with or without NaN and NA.
#pragma once

#include "core/matrix_view.h"

#include <gtest/gtest.h>

#include <R.h>
#include <Rinternals.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace test_values {

enum class Values {
  continuous,
  few,
  constant,
  sorted_runs,
  specials,
  clustered,
  low_bits,
  one_value_and_neighbours,
  with_nan,     // one value in ten NaN or NA
  sparse_nan,  // one in thirty-two
};

// Every kind without NaN.
inline const Values numeric_kinds[] = {Values::continuous, Values::few,       Values::constant,
                                       Values::sorted_runs, Values::specials, Values::clustered,
                                       Values::low_bits,    Values::one_value_and_neighbours};

inline const char* name_of(Values kind) {
  switch (kind) {
    case Values::continuous: return "continuous";
    case Values::few: return "few";
    case Values::constant: return "constant";
    case Values::sorted_runs: return "sorted runs";
    case Values::specials: return "specials";
    case Values::clustered: return "clustered";
    case Values::low_bits: return "low bits";
    case Values::one_value_and_neighbours: return "one value and neighbours";
    case Values::with_nan: return "with NaN";
    case Values::sparse_nan: return "sparse NaN";
  }
  return "?";
}

struct TestMatrix {
  std::vector<double> data;
  int nrow, ncol;
  MatrixView view() const { return {data.data(), nrow, ncol}; }
};

inline TestMatrix make_matrix(int nrow, int ncol, Values kind, std::mt19937_64& rng) {
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {-inf, inf, 0.0, -0.0, 4.9e-324, -4.9e-324, DBL_MIN / 2, 1e308, -1e308, 1.0, -1.0};
  const double few[] = {-1.0, -0.0, 0.0, 0.5, 2.0};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TestMatrix m{std::vector<double>(std::size_t(nrow) * ncol), nrow, ncol};
  double run = 0;
  for (double& x : m.data) {
    switch (kind) {
      case Values::continuous: x = unit(rng); break;
      case Values::few: x = few[rng() % 5]; break;
      case Values::constant: x = 0.25; break;
      case Values::sorted_runs: run = (rng() % 7 == 0) ? unit(rng) : run + unit(rng) * 1e-3; x = run; break;
      case Values::specials: x = (rng() % 3 == 0) ? specials[rng() % 11] : unit(rng) - 0.5; break;
      // Almost all values within 1e-13 of 1, a few at the far ends: the
      // values that matter differ only far below the spread.
      case Values::clustered: {
        const unsigned pick = unsigned(rng() % 64);
        x = pick == 0 ? 1e300 : pick == 1 ? -inf : 1 + unit(rng) * 1e-13;
        break;
      }
      // Clusters in binades far apart, inside each only the last bits differ.
      case Values::low_bits: x = std::ldexp(1 + double(rng() % 8) * 0x1p-52, int(rng() % 5) * 200 - 400); break;
      // Long ties of one value broken by its immediate neighbours.
      case Values::one_value_and_neighbours: {
        const unsigned pick = unsigned(rng() % 64);
        x = pick < 2 ? std::nextafter(0.75, pick == 0 ? 0.0 : 1.0) : pick == 2 ? 1e-300 : 0.75;
        break;
      }
      case Values::with_nan: {
        const unsigned pick = unsigned(rng() % 20);
        x = pick == 0 ? R_NaN : pick == 1 ? NA_REAL : unit(rng);
        break;
      }
      case Values::sparse_nan: {
        const unsigned pick = unsigned(rng() % 64);
        x = pick == 0 ? R_NaN : pick == 1 ? NA_REAL : unit(rng);
        break;
      }
    }
  }
  return m;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Fills `out` with a value no kernel writes, so that a test can see which
// elements a kernel left alone.
inline constexpr double untouched = -7.0;

// How many elements of the border band of half-widths hr, hc a kernel wrote
// into an output filled with `untouched`.
inline int written_border(const std::vector<double>& out, int nrow, int ncol, int hr, int hc) {
  int written = 0;
  for (int j = 0; j < ncol; ++j)
    for (int i = 0; i < nrow; ++i)
      if (i < hr || i >= nrow - hr || j < hc || j >= ncol - hc)
        written += !same_bits(out[i + index_t(j) * nrow], untouched);
  return written;
}

// kernel(in, out) on a matrix of every kind of values, NaN included, must
// leave the border band of half-widths hr, hc as it found it.
template <class Kernel>
void expect_border_untouched(int nrow, int ncol, int hr, int hc, Kernel&& kernel, const std::string& what) {
  std::mt19937_64 rng(std::uint64_t(nrow) * 1000 + std::uint64_t(ncol));
  for (Values kind : numeric_kinds) {
    const TestMatrix m = make_matrix(nrow, ncol, kind, rng);
    std::vector<double> out(m.data.size(), untouched);
    kernel(m.view(), out.data());
    EXPECT_EQ(written_border(out, nrow, ncol, hr, hc), 0) << what << " on " << name_of(kind);
  }
  const TestMatrix m = make_matrix(nrow, ncol, Values::with_nan, rng);
  std::vector<double> out(m.data.size(), untouched);
  kernel(m.view(), out.data());
  EXPECT_EQ(written_border(out, nrow, ncol, hr, hc), 0) << what << " on " << name_of(Values::with_nan);
}

}  // namespace test_values
}  // namespace quorvel
