// The separable medians' dispatch: the kernel of the window size, the lanes
// of the CPU (filters/rank/median_separable.h has the kernel).
#include "filters/rank/median_separable.h"

namespace quorvel {

namespace {

separable::Kernels kernels_for(int w) {
  switch (w) {
    case 9: return separable::median9_kernels();
    default: return separable::median11_kernels();
  }
}

}  // namespace

bool median_separable_filter(MatrixView in, int w, double* out) {
  static const bool eight_lanes = cpu_has_avx512();
  if (eight_lanes && in.nrow - (w - 1) >= 8) {
    const separable::Kernels k = kernels_for(w);
    return k.run(in, out, k.eight);
  }
  return median_separable_filter_four_lanes(in, w, out);
}

bool median_separable_filter_four_lanes(MatrixView in, int w, double* out) {
  // Columns shorter than four centre rows take the column tiles.
  if (in.nrow - (w - 1) >= width<v4d>) {
    const separable::Kernels k = kernels_for(w);
    return k.run(in, out, k.four);
  }
  const index_t mid = (index_t(w) * w - 1) / 2;
  column_tile_filter(in, w, mid, mid, false, out);
  return holds_nan(in);
}

}  // namespace quorvel
