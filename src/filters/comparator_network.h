// Comparator networks for exact order statistics: one builder (Batcher's
// merge exchange), one pruning to the outputs a filter reads, and one runner,
// driven by a table at run time or unrolled from a table fixed at compile
// time.
#pragma once

#include "core/lanes.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace quorvel {

// The smaller of wires low and high goes to low, the larger to high; keep_low
// and keep_high say whether that output is read later (a pruned network
// writes only those).
struct Comparator {
  int low, high;
  bool keep_low, keep_high;
};

// ---- builder ---------------------------------------------------------------------

// Batcher's merge exchange (Knuth, Algorithm 5.2.2M): calls pair(low, high)
// for every comparator, in order, of a network that sorts wires 0..n−1 for any
// n. Usable at compile time.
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

// The whole merge exchange over n wires, every output kept.
std::vector<Comparator> merge_exchange_network(int n);

// ---- pruning ---------------------------------------------------------------------

// Walking back from the wires flagged in `needed`, keeps the comparators that
// a needed wire depends on and marks which of their outputs are read; the
// kept ones move to the front of `net`, in order, and their number is
// returned. `needed` (one flag per wire) is scratch. Usable at compile time.
constexpr int prune_network(Comparator* net, int size, bool* needed) {
  for (int k = size - 1; k >= 0; --k) {
    Comparator& c = net[k];
    c.keep_low = needed[c.low];
    c.keep_high = needed[c.high];
    if (c.keep_low || c.keep_high) needed[c.low] = needed[c.high] = true;
  }
  int kept = 0;
  for (int k = 0; k < size; ++k)
    if (net[k].keep_low || net[k].keep_high) net[kept++] = net[k];
  return kept;
}

// Merge exchange over `wires` values pruned to the wires lo and hi (the
// wanted ranks).
std::vector<Comparator> selection_network(int wires, int lo, int hi);

namespace network_detail {

struct Built {
  Comparator c[1024] = {};
  int size = 0;
};

constexpr Built built_selection(int wires, int lo, int hi) {
  Built b;
  for_each_merge_exchange_pair(wires, [&b](int low, int high) { b.c[b.size++] = {low, high, true, true}; });
  bool needed[64] = {};
  needed[lo] = needed[hi] = true;
  b.size = prune_network(b.c, b.size, needed);
  return b;
}

template <std::size_t N>
constexpr std::array<Comparator, N> first_comparators(const Built& b) {
  std::array<Comparator, N> a{};
  for (std::size_t k = 0; k < N; ++k) a[k] = b.c[k];
  return a;
}

}  // namespace network_detail

// The same network fixed at compile time, for the kernels that unroll it:
// StaticSelection<W, R>::net is a std::array of exactly its comparators.
template <int Wires, int Lo, int Hi = Lo>
struct StaticSelection {
  static_assert(Wires >= 2 && Wires <= 64 && 0 <= Lo && Lo < Wires && 0 <= Hi && Hi < Wires);
  static constexpr network_detail::Built built = network_detail::built_selection(Wires, Lo, Hi);
  static constexpr std::array<Comparator, std::size_t(built.size)> net =
      network_detail::first_comparators<std::size_t(built.size)>(built);
};

// ---- runner ----------------------------------------------------------------------

// Numbers ascending, by min_of and max_of (core/lanes.h): on NaN either
// argument may come out, which suits the kernels that recompute windows
// holding NaN.
struct NumericOrder {
  template <class T>
  QUORVEL_LANE_INLINE static void exchange(T& a, T& b) {
    const T x = a, y = b;
    a = min_of(x, y);
    b = max_of(x, y);
  }
};

// One comparator on two wires held in registers: a and b become the smaller
// and the larger, each only where kept. `Order::exchange` orders a pair.
template <bool KeepLow, bool KeepHigh, class Order = NumericOrder, class T>
QUORVEL_LANE_INLINE void exchange(T& a, T& b) {
  T low = a, high = b;
  Order::exchange(low, high);
  if (KeepLow) a = low;
  if (KeepHigh) b = high;
}

// A table fixed at compile time (a constexpr array of comparators), unrolled
// over the wires v[0..]: with the wires in registers, each comparator is a few
// instructions.
template <const auto& Net, class Order = NumericOrder, class T, std::size_t... K>
QUORVEL_LANE_INLINE void run_network(T* v, std::index_sequence<K...>) {
  (exchange<Net[K].keep_low, Net[K].keep_high, Order>(v[Net[K].low], v[Net[K].high]), ...);
}

template <const auto& Net, class Order = NumericOrder, class T>
QUORVEL_LANE_INLINE void run_network(T* v) {
  run_network<Net, Order>(v, std::make_index_sequence<std::size(Net)>());
}

// A table given at run time, over wires in memory: wire w is the `stride`
// values at wires + w · stride, independent of each other and ordered T
// (width<T> values) at a time.
template <class T, class Order = NumericOrder, class E>
QUORVEL_LANE_INLINE void run_network(const Comparator* net, std::size_t size, E* wires, int stride) {
  for (std::size_t k = 0; k < size; ++k) {
    E* a = wires + index_t(net[k].low) * stride;
    E* b = wires + index_t(net[k].high) * stride;
    const bool keep_low = net[k].keep_low, keep_high = net[k].keep_high;
    for (int l = 0; l < stride; l += width<T>) {
      T low = load<T>(a + l), high = load<T>(b + l);
      Order::exchange(low, high);
      if (keep_low) store(a + l, low);
      if (keep_high) store(b + l, high);
    }
  }
}

}  // namespace quorvel
