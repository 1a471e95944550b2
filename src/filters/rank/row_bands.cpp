// The band driver of the network medians (filters/rank/kernels.h).
#include "filters/rank/kernels.h"
#include "core/lanes.h"

#include <algorithm>
#include <limits>

namespace quorvel {

bool by_row_bands(MatrixView in, int h, int band, double* scratch, double* out, BandKernel kernel) {
  const int first = h, end = in.nrow - h;
  band = std::min(end - first, band);
  WorkPoll poll;
  bool seen = false;
  for_each_group(first, end, band, [&](int b) {
    // With |= the kernel still runs on the later bands once a NaN was seen; || would skip them.
    seen |= kernel(in, b, b + band, scratch, out, poll, std::numeric_limits<double>::infinity());
  });
  // The result also covers the h rows at the top and bottom of each column, tested here unless a
  // NaN has already settled it.
  for (int c = 0; c < in.ncol && !seen; ++c) {
    const double* x = in.data + index_t(c) * in.nrow;
    for (int r = 0; r < h; ++r) seen |= (x[r] != x[r]) | (x[in.nrow - 1 - r] != x[in.nrow - 1 - r]);
  }
  return seen;
}

}  // namespace quorvel
