/*
 * Takes ranks lo and hi of each w × w window from one comparator network built for those two
 * ranks. Each wire is a row of 32 lanes, one per pixel down a column, so one pass of the network
 * serves the whole batch.
 */
#include "core/blocks.h"
#include "core/interrupt.h"
#include "core/lanes.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr int batch = 32;  // pixels of one column run through the network together

QUORVEL_AVX2_CLONES void run_batch(const Comparator* net, std::size_t size, double* v) {
  run_network<v4d>(net, size, v, batch);
}

}  // namespace

void pruned_network_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  const std::vector<Comparator> net = selection_network(w * w, int(lo), int(hi));
  const std::vector<index_t> offsets = square_window_offsets(w, in.nrow);
  std::vector<double> v(offsets.size() * batch, 0.0);
  const int h = (w - 1) / 2;
  for (int j = h; j < in.ncol - h; ++j) {
    poll_interrupt();
    const index_t column = index_t(j) * in.nrow;
    for_each_block(h, in.nrow - h, batch, [&](int i0, int valid) {
      const double* centre = in.data + column + i0;
      // NaN read as +Inf, the key after every number.
      for (std::size_t m = 0; m < offsets.size(); ++m)
        std::transform(centre + offsets[m], centre + offsets[m] + valid, &v[m * batch],
                       [](double x) { return nan_as_infinity(x); });
      // All 32 lanes run even when valid is smaller: the spare ones hold zeros or values of an
      // earlier batch and are never copied out.
      opaque_kernel(run_batch)(net.data(), net.size(), v.data());
      // Wire lo starts at lo * batch: with w = 3 and lo = 4, the median of pixel l is v[128 + l].
      const double* low = &v[std::size_t(lo) * batch];
      const double* high = &v[std::size_t(hi) * batch];
      double* dst = out + column + i0;
      for (int l = 0; l < valid; ++l) dst[l] = snap ? snap_to_nearer(centre[l], low[l], high[l]) : low[l];
    });
  }
}

}  // namespace quorvel
