// Medians of 7 × 7 windows by a selection network fixed at compile time:
// Batcher's merge exchange pruned to the middle output, unrolled so that four
// neighbouring pixels of a column travel through it in registers.
#include "filters/rank_kernels.h"

#include <utility>

namespace quorvel {

namespace {

constexpr int max_comparators = 1024;

struct StaticNetwork {
  int size = 0;
  int low[max_comparators] = {};
  int high[max_comparators] = {};
  bool keep_low[max_comparators] = {};
  bool keep_high[max_comparators] = {};
};

// Merge exchange pruned backwards from the wire `wanted`: a comparator stays
// when a later step reads one of its outputs.
constexpr StaticNetwork pruned_merge_exchange(int n, int wanted) {
  StaticNetwork all;
  for_each_merge_exchange_pair(n, [&all](int low, int high) {
    all.low[all.size] = low;
    all.high[all.size] = high;
    ++all.size;
  });
  bool needed[max_comparators] = {};
  needed[wanted] = true;
  bool kept[max_comparators] = {};
  bool keep_low[max_comparators] = {}, keep_high[max_comparators] = {};
  for (int k = all.size - 1; k >= 0; --k) {
    keep_low[k] = needed[all.low[k]];
    keep_high[k] = needed[all.high[k]];
    kept[k] = keep_low[k] || keep_high[k];
    if (kept[k]) needed[all.low[k]] = needed[all.high[k]] = true;
  }
  StaticNetwork net;
  for (int k = 0; k < all.size; ++k)
    if (kept[k]) {
      net.low[net.size] = all.low[k];
      net.high[net.size] = all.high[k];
      net.keep_low[net.size] = keep_low[k];
      net.keep_high[net.size] = keep_high[k];
      ++net.size;
    }
  return net;
}

template <int W>
struct MedianNetwork {
  static constexpr int wires = W * W;
  static constexpr int middle = (wires - 1) / 2;
  static constexpr StaticNetwork net = pruned_merge_exchange(wires, middle);
};

template <bool KeepLow, bool KeepHigh, class T>
QUORVEL_LANE_INLINE void exchange(T& a, T& b) {
  const T x = a, y = b;
  if (KeepLow) a = min_of(x, y);
  if (KeepHigh) b = max_of(x, y);
}

template <int W, std::size_t... K>
QUORVEL_LANE_INLINE void run_median_network(v4d* v, std::index_sequence<K...>) {
  constexpr const StaticNetwork& net = MedianNetwork<W>::net;
  (exchange<net.keep_low[K], net.keep_high[K]>(v[net.low[K]], v[net.high[K]]), ...);
}

template <int W>
QUORVEL_LANE_INLINE v4d median_of_window(const double* corner, index_t nrow) {
  v4d v[W * W];
  for (int c = 0; c < W; ++c)
    for (int r = 0; r < W; ++r) v[c * W + r] = load<v4d>(corner + r + c * nrow);
  run_median_network<W>(v, std::make_index_sequence<std::size_t(MedianNetwork<W>::net.size)>());
  return v[MedianNetwork<W>::middle];
}

// Four rows at a time, the last group overlapping (columns shorter than four
// rows take the general network).
template <int W>
QUORVEL_LANE_INLINE void median_columns(MatrixView in, double* out) {
  constexpr int h = (W - 1) / 2;
  const int nrow = in.nrow, rows = nrow - 2 * h;
  if (rows < width<v4d>) {
    network_filter(in, W, MedianNetwork<W>::middle, MedianNetwork<W>::middle, false, out);
    return;
  }
  for (int j = h; j < in.ncol - h; ++j) {
    const double* corner = in.data + index_t(j - h) * nrow;
    double* dst = out + index_t(j) * nrow;
    for_each_group(h, nrow - h, width<v4d>, [&](int i) QUORVEL_LAMBDA_INLINE {
      store(dst + i, median_of_window<W>(corner + (i - h), nrow));
    });
  }
}

}  // namespace

QUORVEL_AVX2_CLONES void median7x7_filter(MatrixView in, double* out) { median_columns<7>(in, out); }

}  // namespace quorvel
