// Medians of 7 × 7 windows by a selection network fixed at compile time:
// Batcher's merge exchange pruned to the middle output, unrolled so that four
// neighbouring pixels of a column travel through it in registers.
#include "core/lanes.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"

namespace quorvel {

namespace {

template <int W>
using MedianNetwork = StaticSelection<W * W, (W * W - 1) / 2>;

template <int W>
inline constexpr int middle = (W * W - 1) / 2;

template <int W>
QUORVEL_LANE_INLINE v4d median_of_window(const double* corner, index_t nrow) {
  v4d v[W * W];
  for (int c = 0; c < W; ++c)
    for (int r = 0; r < W; ++r) v[c * W + r] = load<v4d>(corner + r + c * nrow);
  run_network<MedianNetwork<W>::net>(v);
  return v[middle<W>];
}

// Four rows at a time, the last group overlapping (columns shorter than four
// rows take the general network).
template <int W>
QUORVEL_LANE_INLINE void median_columns(MatrixView in, double* out) {
  constexpr int h = (W - 1) / 2;
  const int nrow = in.nrow, rows = nrow - 2 * h;
  if (rows < width<v4d>) {
    pruned_network_filter(in, W, middle<W>, middle<W>, false, out);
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
