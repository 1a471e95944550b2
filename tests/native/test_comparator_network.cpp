// The comparator-network toolkit: the merge exchange sorts, its pruning keeps
// exactly what the wanted wires need, and the compile-time tables are the
// run-time ones.
#include "filters/comparator_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorvel {
namespace {

// Runs `net` on the 0-1 input `bits` of n wires.
std::vector<int> run_on_bits(const std::vector<Comparator>& net, int n, long bits) {
  std::vector<int> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[std::size_t(i)] = int((bits >> i) & 1);
  run_network<int>(net.data(), net.size(), x.data(), 1);
  return x;
}

// By the 0-1 principle a comparator network sorts (or selects) every input
// if it does so for every input of zeros and ones.
TEST(ComparatorNetwork, MergeExchangeSortsEveryZeroOneInput) {
  for (int n = 1; n <= 14; ++n) {
    const std::vector<Comparator> net = merge_exchange_network(n);
    for (long bits = 0; bits < (1L << n); ++bits) {
      const std::vector<int> x = run_on_bits(net, n, bits);
      ASSERT_TRUE(std::is_sorted(x.begin(), x.end())) << "n=" << n << " bits=" << bits;
    }
  }
}

// Sorted, wire r holds 1 exactly when more than n − 1 − r of the inputs are ones.
TEST(ComparatorNetwork, SelectsTheMedianOfEveryZeroOneInput) {
  for (int n = 1; n <= 18; ++n) {
    const int mid = (n - 1) / 2;
    const std::vector<Comparator> net = selection_network(n, mid, mid);
    for (long bits = 0; bits < (1L << n); ++bits) {
      const int ones = __builtin_popcountl(static_cast<unsigned long>(bits));
      ASSERT_EQ(run_on_bits(net, n, bits)[std::size_t(mid)], ones > n / 2 ? 1 : 0) << "n=" << n << " bits=" << bits;
    }
  }
}

TEST(ComparatorNetwork, SelectsBothWantedRanksOfEveryZeroOneInput) {
  for (int n = 2; n <= 12; ++n)
    for (int lo = 0; lo < n; ++lo)
      for (int hi : {lo, n - 1 - lo}) {
        const std::vector<Comparator> net = selection_network(n, lo, hi);
        for (long bits = 0; bits < (1L << n); ++bits) {
          const int ones = __builtin_popcountl(static_cast<unsigned long>(bits));
          const std::vector<int> x = run_on_bits(net, n, bits);
          ASSERT_EQ(x[std::size_t(lo)], lo >= n - ones ? 1 : 0) << n << " " << lo << " " << hi << " " << bits;
          ASSERT_EQ(x[std::size_t(hi)], hi >= n - ones ? 1 : 0) << n << " " << lo << " " << hi << " " << bits;
        }
      }
}

TEST(ComparatorNetwork, StepsStayInRangeAndInOrder) {
  for (int n = 1; n <= 129; n += 4)
    for (const Comparator& c : selection_network(n, (n - 1) / 2, (n - 1) / 2)) {
      ASSERT_LE(0, c.low);
      ASSERT_LT(c.low, c.high);
      ASSERT_LT(c.high, n);
      ASSERT_TRUE(c.keep_low || c.keep_high);
    }
  EXPECT_TRUE(selection_network(1, 0, 0).empty());
}

// Pruning drops exactly the comparators no wanted wire depends on: each kept
// output is read by a later comparator or is a wanted wire.
TEST(ComparatorNetwork, KeptOutputsAreRead) {
  for (int n : {9, 25, 49}) {
    const int lo = n / 5, hi = n - 1 - n / 5;
    const std::vector<Comparator> net = selection_network(n, lo, hi);
    for (std::size_t k = 0; k < net.size(); ++k)
      for (int side = 0; side < 2; ++side) {
        const bool kept = side == 0 ? net[k].keep_low : net[k].keep_high;
        const int wire = side == 0 ? net[k].low : net[k].high;
        bool read = wire == lo || wire == hi;
        for (std::size_t later = k + 1; later < net.size() && !read; ++later)
          read = net[later].low == wire || net[later].high == wire;
        EXPECT_EQ(kept, read) << "n=" << n << " comparator " << k << " side " << side;
      }
    EXPECT_LT(net.size(), merge_exchange_network(n).size());
  }
}

template <class Static>
void expect_same_network(const Static& fixed, const std::vector<Comparator>& runtime) {
  ASSERT_EQ(fixed.size(), runtime.size());
  for (std::size_t k = 0; k < runtime.size(); ++k) {
    EXPECT_EQ(fixed[k].low, runtime[k].low) << k;
    EXPECT_EQ(fixed[k].high, runtime[k].high) << k;
    EXPECT_EQ(fixed[k].keep_low, runtime[k].keep_low) << k;
    EXPECT_EQ(fixed[k].keep_high, runtime[k].keep_high) << k;
  }
}

TEST(ComparatorNetwork, CompileTimeTablesAreTheRunTimeOnes) {
  expect_same_network(StaticSelection<49, 24>::net, selection_network(49, 24, 24));
  expect_same_network(StaticSelection<9, 2, 6>::net, selection_network(9, 2, 6));
  expect_same_network(StaticSelection<2, 0>::net, selection_network(2, 0, 0));
}

TEST(ComparatorNetwork, UnrolledRunnerMatchesTheTableRunner) {
  constexpr const auto& net = StaticSelection<9, 4>::net;
  const std::vector<Comparator> table(net.begin(), net.end());
  for (long bits = 0; bits < 512; ++bits) {
    std::vector<int> unrolled(9);
    for (int i = 0; i < 9; ++i) unrolled[std::size_t(i)] = int((bits >> i) & 1);
    run_network<StaticSelection<9, 4>::net>(unrolled.data());
    EXPECT_EQ(unrolled, run_on_bits(table, 9, bits)) << bits;
  }
}

}  // namespace
}  // namespace quorvel
