// What the rank-kernel tests share: the rule by which a fast result counts as
// the reference's, the ranks worth testing, and one comparison of a kernel
// with the reference that also requires the border band to be left alone.
#pragma once

#include "filters/rank.h"
#include "tests/native/test_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace rank_test {

using namespace test_values;

template <class Pred>
bool window_holds(MatrixView in, int w, index_t idx, Pred&& pred) {
  for (index_t offset : square_window_offsets(w, in.nrow))
    if (pred(in.data[idx + offset])) return true;
  return false;
}

// The fast value is right when it is the reference's double, any NaN or NA
// where the reference gave one (they are one key), or a zero whose sign some
// zero of the window carries while the reference gave a zero too.
inline bool acceptable(MatrixView in, int w, index_t idx, double fast, double reference) {
  if (same_bits(fast, reference)) return true;
  if (std::isnan(reference)) return std::isnan(fast);
  if (!(fast == 0 && reference == 0)) return false;
  return window_holds(in, w, idx, [fast](double x) { return x == 0 && std::signbit(x) == std::signbit(fast); });
}

inline std::string label(Values kind, const TestMatrix& m, int w, index_t lo, index_t hi) {
  std::string s = std::string(name_of(kind)) + " " + std::to_string(m.nrow) + "x" + std::to_string(m.ncol) +
                  " w=" + std::to_string(w) + " k=" + std::to_string(lo);
  if (hi != lo) s += "," + std::to_string(hi);
  return s;
}

// Every rank for windows up to 7 × 7; for larger ones both ends, the middle
// and its neighbours, and one random rank.
inline std::vector<index_t> ranks_to_test(int w, std::mt19937_64& rng) {
  const index_t n = index_t(w) * w, mid = (n - 1) / 2;
  std::vector<index_t> ranks;
  if (w <= 7) {
    for (index_t k = 0; k < n; ++k) ranks.push_back(k);
  } else {
    ranks = {0, 1, mid - 1, mid, mid + 1, n - 2, n - 1, index_t(rng() % std::uint64_t(n))};
  }
  return ranks;
}

enum class NanWindows { compared, skipped };

// `fast` must give the reference's values on the interior and leave the
// border band as it found it. A kernel on its own need only survive windows
// holding NaN (the dispatcher recomputes them): those may be skipped.
template <class Fast, class Reference>
void expect_same_interior(const TestMatrix& m, int w, Fast&& fast, Reference&& reference, const std::string& what,
                          NanWindows nan_windows = NanWindows::compared) {
  std::vector<double> a(m.data.size(), untouched), b(m.data.size(), untouched);
  fast(m.view(), a.data());
  reference(m.view(), b.data());
  const int h = (w - 1) / 2;
  int wrong = 0;
  for_each_interior(m.nrow, m.ncol, h, h, [&](index_t idx) {
    if (nan_windows == NanWindows::skipped && window_holds(m.view(), w, idx, [](double x) { return std::isnan(x); }))
      return;
    if (!acceptable(m.view(), w, idx, a[idx], b[idx]) && wrong++ < 3)
      ADD_FAILURE() << what << ": pixel " << idx << " fast " << a[idx] << " reference " << b[idx];
  });
  EXPECT_EQ(written_border(a, m.nrow, m.ncol, h, h), 0) << what << ": the border band is not the kernel's";
}

}  // namespace rank_test
}  // namespace quorvel
