// Counts and blocks of rows, columns or tiles in 64-bit arithmetic. A matrix
// may have INT_MAX rows or columns: a block's start plus its length, or the
// next start, then no longer fits an int, and a loop stepping an int past the
// end wraps around (and a fill of `end − start` elements runs past the buffer).
#pragma once

#include "core/matrix_view.h"

#include <algorithm>

namespace quorvel {

// Elements of a rows × cols matrix, and the bytes of n values of type T.
inline index_t element_count(int rows, int cols) { return index_t(rows) * index_t(cols); }
template <class T>
inline index_t bytes_of(index_t n) {
  return n * index_t(sizeof(T));
}

// The length of the block of at most `block` (≥ 1) starting at `start` of
// 0 … count − 1.
inline int block_length(index_t start, int block, int count) {
  return int(std::min<index_t>(block, index_t(count) - start));
}

// Calls f(start, n) for the blocks [start, start + n), of at most `block`
// (≥ 1) each, that cut first … end − 1, in ascending order.
template <class F>
inline void for_each_block(int first, int end, int block, F&& f) {
  for (index_t start = first; start < end; start += block) f(int(start), block_length(start, block, end));
}
template <class F>
inline void for_each_block(int count, int block, F&& f) {
  for_each_block(0, count, block, f);
}

}  // namespace quorvel
