#include "filters/comparator_network.h"

#include <memory>

namespace quorvel {

std::vector<Comparator> merge_exchange_network(int n) {
  std::vector<Comparator> net;
  for_each_merge_exchange_pair(n, [&](int low, int high) { net.push_back({low, high, true, true}); });
  return net;
}

// Tried against sorting the window columns first and dropping the comparators
// idle on sorted columns: the pruned plain network was smaller for every rank.
std::vector<Comparator> selection_network(int wires, int lo, int hi) {
  if (wires < 2) return {};
  std::vector<Comparator> net = merge_exchange_network(wires);
  const std::unique_ptr<bool[]> needed(new bool[std::size_t(wires)]());
  needed[lo] = needed[hi] = true;
  net.resize(std::size_t(prune_network(net.data(), int(net.size()), needed.get())));
  return net;
}

}  // namespace quorvel
