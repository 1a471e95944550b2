#include "filters/rank_kernels.h"
#include "filters/rank_lanes.h"

#include <algorithm>

namespace quorvel {

namespace {

struct Comparator {
  int low, high;         // wires receiving the smaller and the larger value
  bool keep_low, keep_high;  // whether a later step reads that output
};

void append_merge_exchange(std::vector<Comparator>& net, int first, int count, int stride) {
  for (const auto& [a, b] : merge_exchange_network(count))
    net.push_back({first + a * stride, first + b * stride, true, true});
}

// Drops comparators that never move a value once every window column is
// sorted. By the 0-1 principle it is enough to watch all 0-1 windows with
// sorted columns: (w + 1)^w of them, each wire a bit set over those windows.
void drop_idle_comparators(std::vector<Comparator>& net, std::size_t first_merge, int w) {
  index_t inputs = 1;
  for (int c = 0; c < w; ++c) inputs *= w + 1;
  const index_t words = (inputs + 63) / 64;
  std::vector<std::uint64_t> bits(std::size_t(w) * w * words, 0);
  for (index_t x = 0; x < inputs; ++x) {
    index_t rest = x;
    for (int c = 0; c < w; ++c) {
      const int zeros = int(rest % (w + 1));
      rest /= w + 1;
      for (int r = zeros; r < w; ++r) bits[std::size_t(c * w + r) * words + x / 64] |= std::uint64_t(1) << (x % 64);
    }
  }
  std::vector<Comparator> kept(net.begin(), net.begin() + first_merge);
  for (std::size_t k = first_merge; k < net.size(); ++k) {
    std::uint64_t* a = &bits[std::size_t(net[k].low) * words];
    std::uint64_t* b = &bits[std::size_t(net[k].high) * words];
    bool moves = false;
    for (index_t i = 0; i < words && !moves; ++i) moves = (a[i] & ~b[i]) != 0;
    if (!moves) continue;
    for (index_t i = 0; i < words; ++i) {
      const std::uint64_t lo = a[i] & b[i], hi = a[i] | b[i];
      a[i] = lo;
      b[i] = hi;
    }
    kept.push_back(net[k]);
  }
  net.swap(kept);
}

// Keeps only what the wires `lo` and `hi` depend on, walking back from them.
void prune_to(std::vector<Comparator>& net, int wires, int lo, int hi) {
  std::vector<char> needed(std::size_t(wires), 0);
  needed[lo] = needed[hi] = 1;
  std::vector<Comparator> kept;
  for (auto it = net.rbegin(); it != net.rend(); ++it) {
    Comparator c = *it;
    c.keep_low = needed[c.low];
    c.keep_high = needed[c.high];
    if (!c.keep_low && !c.keep_high) continue;
    needed[c.low] = needed[c.high] = 1;
    kept.push_back(c);
  }
  net.assign(kept.rbegin(), kept.rend());
}

// Wire c × w + r holds window column c, row r (the window table order).
// Sorting the columns first lets the 0-1 pass drop most of the full sort
// for small windows; for larger ones that pass would cost too much.
std::vector<Comparator> selection_network(int w, int lo, int hi) {
  std::vector<Comparator> net;
  const int n = w * w;
  const bool columns_first = w <= 5;
  if (columns_first)
    for (int c = 0; c < w; ++c) append_merge_exchange(net, c * w, w, 1);
  const std::size_t first_merge = net.size();
  append_merge_exchange(net, 0, n, 1);
  if (columns_first) drop_idle_comparators(net, first_merge, w);
  prune_to(net, n, lo, hi);
  return net;
}

constexpr int batch = 32;  // pixels of one column run through the network together

QUORVEL_LANE_KERNEL void run_network(const Comparator* net, std::size_t size, double* v) {
  for (std::size_t k = 0; k < size; ++k) {
    double* a = v + index_t(net[k].low) * batch;
    double* b = v + index_t(net[k].high) * batch;
    const bool keep_low = net[k].keep_low, keep_high = net[k].keep_high;
    for (int l = 0; l < batch; l += lane_count) {
      const Lanes x = load_lanes(a + l), y = load_lanes(b + l);
      if (keep_low) store_lanes(a + l, lanes_min(x, y));
      if (keep_high) store_lanes(b + l, lanes_max(x, y));
    }
  }
}

}  // namespace

std::vector<WirePair> merge_exchange_network(int n) {
  std::vector<WirePair> net;
  if (n < 2) return net;
  int t = 0;
  while ((1 << t) < n) ++t;
  for (int p = 1 << (t - 1); p > 0; p >>= 1) {
    int q = 1 << (t - 1), r = 0, d = p;
    for (;;) {
      for (int i = 0; i < n - d; ++i)
        if ((i & p) == r) net.push_back({i, i + d});
      if (q == p) break;
      d = q - p;
      q >>= 1;
      r = p;
    }
  }
  return net;
}

void network_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  const std::vector<Comparator> net = selection_network(w, int(lo), int(hi));
  const std::vector<index_t> offsets = square_window_offsets(w, in.nrow);
  std::vector<double> v(offsets.size() * batch, 0.0);
  const int h = (w - 1) / 2;
  for (int j = h; j < in.ncol - h; ++j) {
    const index_t column = index_t(j) * in.nrow;
    for (int i0 = h; i0 < in.nrow - h; i0 += batch) {
      const int valid = std::min(batch, in.nrow - h - i0);
      const double* centre = in.data + column + i0;
      for (std::size_t m = 0; m < offsets.size(); ++m)
        std::copy(centre + offsets[m], centre + offsets[m] + valid, &v[m * batch]);
      run_network(net.data(), net.size(), v.data());
      const double* low = &v[std::size_t(lo) * batch];
      const double* high = &v[std::size_t(hi) * batch];
      double* dst = out + column + i0;
      for (int l = 0; l < valid; ++l) dst[l] = snap ? snap_to_nearer(centre[l], low[l], high[l]) : low[l];
    }
  }
}

}  // namespace quorvel
