#include "filters/selection_network.h"

#include <cstddef>

namespace quorvel {

std::vector<std::pair<int, int>> merge_exchange_network(int n) {
  std::vector<std::pair<int, int>> net;
  for_each_merge_exchange_pair(n, [&](int low, int high) { net.emplace_back(low, high); });
  return net;
}

// Tried against sorting the window columns first and dropping the comparators
// idle on sorted columns: the pruned plain network was smaller for every rank.
std::vector<Comparator> selection_network(int wires, int lo, int hi) {
  std::vector<Comparator> kept;
  if (wires < 2) return kept;
  const std::vector<std::pair<int, int>> net = merge_exchange_network(wires);
  // Walking back from the wanted wires, keep what they depend on.
  std::vector<char> needed(std::size_t(wires), 0);
  needed[std::size_t(lo)] = needed[std::size_t(hi)] = 1;
  for (auto it = net.rbegin(); it != net.rend(); ++it) {
    const auto [low, high] = *it;
    const Comparator c{low, high, bool(needed[low]), bool(needed[high])};
    if (!c.keep_low && !c.keep_high) continue;
    needed[c.low] = needed[c.high] = 1;
    kept.push_back(c);
  }
  return {kept.rbegin(), kept.rend()};
}

}  // namespace quorvel
