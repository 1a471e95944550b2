/*
 * Looks for NaN with x != x, true for NaN alone, OR-ing the results over a block so that the data
 * decides only one branch per block. The whole-matrix test stops at the first hit; the column
 * search returns block starts, which scan() turns into flags.
 */
#include "filters/rank/nan_windows.h"
#include "core/blocks.h"

#include <algorithm>

namespace quorvel {

QUORVEL_AVX2_CLONES bool holds_nan(MatrixView in) {
  const double* x = in.data;
  const index_t n = in.size();
  // Branch-free in blocks so the scan runs at memory speed.
  constexpr index_t block = 256;
  for (index_t start = 0; start < n; start += block) {
    const index_t end = std::min(n, start + block);
    bool any = false;
    for (index_t i = start; i < end; ++i) any |= x[i] != x[i];
    if (any) return true;
  }
  return false;
}

QUORVEL_AVX2_CLONES int next_nan_block(const double* x, int n, int from) {
  // The counter is index_t because start + nan_block may pass INT_MAX in a long column.
  for (index_t start = from; start < n; start += nan_block) {
    const index_t end = std::min<index_t>(n, start + nan_block);
    bool any = false;
    for (index_t i = start; i < end; ++i) any |= x[i] != x[i];
    if (any) return int(start);
  }
  return n;
}

void NanBlocks::scan(MatrixView in) {
  for (int j = 0; j < in.ncol; ++j) {
    const double* x = in.data + index_t(j) * in.nrow;
    for (int b = opaque_kernel(next_nan_block)(x, in.nrow, 0); b < in.nrow;
         b = opaque_kernel(next_nan_block)(x, in.nrow, block_length(b, nan_block, in.nrow) + b))
      note(j, b);
  }
}

}  // namespace quorvel
