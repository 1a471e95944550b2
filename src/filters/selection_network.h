// Comparator networks for exact order statistics: Batcher's merge exchange,
// and the same network pruned to the outputs a filter reads.
#pragma once

#include <utility>
#include <vector>

namespace quorvel {

// Batcher's merge exchange (Knuth, Algorithm 5.2.2M): comparators (low, high)
// that sort wires 0..n−1 for any n, the smaller value going to low.
std::vector<std::pair<int, int>> merge_exchange_network(int n);

// The construction itself: calls pair(low, high) for every comparator in
// order. Usable at compile time, for the networks that are unrolled.
template <class Pair>
constexpr void for_each_merge_exchange_pair(int n, Pair&& pair) {
  if (n < 2) return;
  int t = 0;
  while ((1 << t) < n) ++t;
  for (int p = 1 << (t - 1); p > 0; p >>= 1) {
    int q = 1 << (t - 1), r = 0, d = p;
    for (;;) {
      for (int i = 0; i < n - d; ++i)
        if ((i & p) == r) pair(i, i + d);
      if (q == p) break;
      d = q - p;
      q >>= 1;
      r = p;
    }
  }
}

// A comparator of a pruned network: which of its two outputs a later step, or
// the result, still reads.
struct Comparator {
  int low, high;             // wires receiving the smaller and the larger value
  bool keep_low, keep_high;  // whether that output is read later
};

// Merge exchange over `wires` values, keeping only the comparators that the
// wires `lo` and `hi` (the wanted ranks) depend on.
std::vector<Comparator> selection_network(int wires, int lo, int hi);

}  // namespace quorvel
