#include "core/interrupt.h"
#include "core/lanes.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "filters/rank/order_keys.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {

// One tile of outputs at a time: the input region under the tile is sorted
// once, every element is replaced by its rank there (ties broken by position,
// so ranks are distinct), and a window becomes a set of ranks held as bits.
// Sliding the window flips 2w bits; the wanted rank is found by counting set
// bits from where it was for the previous window, which moves little.
// Scratch is a few arrays of the region size, independent of the matrix.

// Where a wanted rank of the window lies: the word of the bit set holding it
// and the number of set bits in all words before that one.
struct Cursor {
  index_t word = 0;
  index_t below = 0;
};

QUORVEL_LANE_INLINE int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

class TileRanks {
 public:
  TileRanks(int w, int tile_rows, int tile_cols)
      : capacity_(index_t(tile_rows + w - 1) * (tile_cols + w - 1)), words_((capacity_ + 63) / 64),
        offsets_(new std::uint64_t[std::size_t(capacity_)]), order_(new std::uint64_t[std::size_t(capacity_)]),
        spare_(new std::uint64_t[std::size_t(capacity_)]), rank_(new std::uint32_t[std::size_t(capacity_)]),
        sorted_keys_(new std::int64_t[std::size_t(capacity_)]), bits_(new std::uint64_t[std::size_t(words_)]),
        counts_(new std::uint32_t[2 * radix]) {
    std::fill(bits_.get(), bits_.get() + words_, 0);
  }

  // Ranks the `rows` × `cols` inputs of `in` whose top left one is
  // (top, left): their positions in column-major order, sorted by value.
  void load(MatrixView in, int top, int left, int rows, int cols) {
    rows_ = rows;
    const index_t size = index_t(rows) * cols;
    // Keys as unsigned offsets from the smallest, so that the top bits of
    // the spread are the ones that tell the elements apart; NaN as +Inf.
    std::uint64_t* offset = offsets_.get();
    for (int c = 0; c < cols; ++c) {
      const double* src = in.data + top + index_t(left + c) * in.nrow;
      for (int r = 0; r < rows; ++r) *offset++ = std::uint64_t(order_key(nan_as_infinity(src[r])));
    }
    std::int64_t least = std::int64_t(offsets_[0]);
    for (index_t p = 1; p < size; ++p) least = std::min(least, std::int64_t(offsets_[p]));
    for (index_t p = 0; p < size; ++p) {
      offsets_[p] -= std::uint64_t(least);
      order_[p] = std::uint64_t(p);
    }
    sort_range(0, size);
    for (index_t k = 0; k < size; ++k) {
      const index_t p = index_t(order_[k] & position_mask);
      rank_[p] = std::uint32_t(k);
      sorted_keys_[k] = std::int64_t(offsets_[p] + std::uint64_t(least));
    }
  }

  const std::uint32_t* rank_column(int c) const { return rank_.get() + index_t(c) * rows_; }
  int rows() const { return rows_; }
  double value(index_t rank) const { return key_value(sorted_keys_[rank]); }
  std::uint64_t* bits() { return bits_.get(); }
  void clear_bits() { std::fill(bits_.get(), bits_.get() + words_, 0); }

 private:
  static constexpr int digit_bits = 11, radix = 1 << digit_bits, position_bits = 20;
  static constexpr std::uint64_t position_mask = (std::uint64_t(1) << position_bits) - 1;

  static int bit_width(std::uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }

  // Sorts order_[first..end) by offset. Large ranges: two counting passes
  // over the top 2 × digit_bits bits of the range's spread, then the same for
  // every run those bits leave tied. A tied run spans less than 2^shift, so
  // each level looks at lower bits and recursion ends within three levels.
  void sort_range(index_t first, index_t end) {
    std::uint64_t* order = order_.get() + first;
    const index_t size = end - first;
    const std::uint64_t* offset = offsets_.get();
    std::uint64_t low_offset = offset[order[0] & position_mask], high_offset = low_offset;
    for (index_t k = 1; k < size; ++k) {
      const std::uint64_t x = offset[order[k] & position_mask];
      low_offset = std::min(low_offset, x);
      high_offset = std::max(high_offset, x);
    }
    if (low_offset == high_offset) return;  // repeats of one value
    if (size <= 16) return insertion_sort(order, order + size);
    if (size <= 512) {
      std::sort(order, order + size, [offset](std::uint64_t a, std::uint64_t b) {
        return offset[a & position_mask] < offset[b & position_mask];
      });
      return;
    }
    const int shift = std::max(0, bit_width(high_offset - low_offset) - 2 * digit_bits);
    for (index_t k = 0; k < size; ++k) {
      const std::uint64_t p = order[k] & position_mask;
      order[k] = (offset[p] - low_offset) >> shift << position_bits | p;
    }
    radix_sort(order, size);
    for (index_t run = 0; run < size;) {
      const std::uint64_t prefix = order[run] >> position_bits;
      index_t run_end = run + 1;
      while (run_end < size && order[run_end] >> position_bits == prefix) ++run_end;
      if (shift > 0 && run_end - run == 2) {
        // The common tie of a pair, without a call.
        std::uint64_t& a = order[run];
        std::uint64_t& b = order[run + 1];
        if (offset[b & position_mask] < offset[a & position_mask]) std::swap(a, b);
      } else if (shift > 0 && run_end - run > 2) {
        sort_range(first + run, first + run_end);
      }
      run = run_end;
    }
  }

  // Two stable counting passes, by the low and the high digit above the
  // position.
  void radix_sort(std::uint64_t* order, index_t size) {
    std::uint32_t* low = counts_.get();
    std::uint32_t* high = low + radix;
    std::fill(low, low + 2 * radix, 0u);
    for (index_t k = 0; k < size; ++k) {
      ++low[digit(order[k], 0)];
      ++high[digit(order[k], 1)];
    }
    std::uint32_t low_sum = 0, high_sum = 0;
    for (int d = 0; d < radix; ++d) {
      const std::uint32_t l = low[d], hc = high[d];
      low[d] = low_sum;
      high[d] = high_sum;
      low_sum += l;
      high_sum += hc;
    }
    std::uint64_t* spare = spare_.get();
    for (index_t k = 0; k < size; ++k) spare[low[digit(order[k], 0)]++] = order[k];
    for (index_t k = 0; k < size; ++k) order[high[digit(spare[k], 1)]++] = spare[k];
  }

  static unsigned digit(std::uint64_t entry, int which) {
    return unsigned(entry >> (position_bits + which * digit_bits)) & (radix - 1);
  }

  void insertion_sort(std::uint64_t* first, std::uint64_t* end) const {
    const std::uint64_t* offset = offsets_.get();
    for (std::uint64_t* k = first + 1; k < end; ++k) {
      const std::uint64_t e = *k, x = offset[e & position_mask];
      std::uint64_t* m = k;
      for (; m > first && x < offset[m[-1] & position_mask]; --m) *m = m[-1];
      *m = e;
    }
  }

  index_t capacity_, words_;
  int rows_ = 0;
  std::unique_ptr<std::uint64_t[]> offsets_, order_, spare_;
  std::unique_ptr<std::uint32_t[]> rank_;
  std::unique_ptr<std::int64_t[]> sorted_keys_;
  std::unique_ptr<std::uint64_t[]> bits_;
  std::unique_ptr<std::uint32_t[]> counts_;
};

// The window as a bit set over the ranks of the tile, with one cursor per
// wanted rank.
template <int Ranks>
class WindowBits {
 public:
  QUORVEL_LANE_INLINE WindowBits(std::uint64_t* bits, const index_t (&wanted)[Ranks]) : bits_(bits) {
    for (int q = 0; q < Ranks; ++q) wanted_[q] = wanted[q];
  }

  // Adds (sign +1) or removes (sign −1) the element of rank r.
  QUORVEL_LANE_INLINE void flip(index_t r, int sign) {
    const index_t word = r >> 6;
    bits_[word] ^= std::uint64_t(1) << (r & 63);
    for (int q = 0; q < Ranks; ++q) cursor_[q].below += word < cursor_[q].word ? sign : 0;
  }

  // Adds or removes the elements of `count` ranks spaced by `stride`.
  QUORVEL_LANE_INLINE void flip_run(const std::uint32_t* ranks, index_t stride, int count, int sign) {
    for (int m = 0; m < count; ++m) flip(ranks[index_t(m) * stride], sign);
  }

  // The rank, in the tile, of the window's element of wanted rank q.
  QUORVEL_LANE_INLINE index_t find(int q) {
    Cursor& c = cursor_[q];
    const index_t k = wanted_[q];
    while (c.below > k) c.below -= popcount(bits_[--c.word]);
    for (;;) {
      const int here = popcount(bits_[c.word]);
      if (c.below + here > k) break;
      c.below += here;
      ++c.word;
    }
    std::uint64_t x = bits_[c.word];
    for (index_t skip = k - c.below; skip > 0; --skip) x &= x - 1;
    return (c.word << 6) + __builtin_ctzll(x);
  }

 private:
  std::uint64_t* bits_;
  index_t wanted_[Ranks];
  Cursor cursor_[Ranks] = {};
};

// Walks the windows of a tile of `rows` × `cols` outputs over the ranked
// region, calling emit(r, c, window) for the window whose top left input is
// (r, c) of the region. The window snakes down the first column of windows,
// up the next, and so on, so each step flips 2w bits.
template <int Ranks, class Emit>
QUORVEL_LANE_INLINE void walk_tile(TileRanks& tile, int w, int rows, int cols, const index_t (&wanted)[Ranks],
                                   Emit&& emit) {
  const index_t stride = tile.rows();
  WindowBits<Ranks> window(tile.bits(), wanted);
  for (int c = 0; c < w; ++c) window.flip_run(tile.rank_column(c), 1, w, 1);
  for (int c = 0; c < cols; ++c) {
    const bool down = c % 2 == 0;
    for (int step = 0; step < rows; ++step) {
      const int r = down ? step : rows - 1 - step;
      if (step > 0) {
        // Row leaving and row entering, moving down or up.
        const int leaving = down ? r - 1 : r + w, entering = down ? r + w - 1 : r;
        window.flip_run(tile.rank_column(c) + leaving, stride, w, -1);
        window.flip_run(tile.rank_column(c) + entering, stride, w, 1);
      }
      emit(r, c, window);
    }
    if (c + 1 < cols) {
      const int r = down ? rows - 1 : 0;
      window.flip_run(tile.rank_column(c) + r, 1, w, -1);
      window.flip_run(tile.rank_column(c + w) + r, 1, w, 1);
    }
  }
  tile.clear_bits();
}

// `out` and `centre` point at the output and input of the tile's first
// window centre; columns are `nrow` apart.
QUORVEL_AVX2_CLONES void order_tile(TileRanks& tile, int w, int rows, int cols, index_t rank, double* out,
                                    index_t nrow) {
  const index_t wanted[1] = {rank};
  walk_tile(tile, w, rows, cols, wanted, [&](int r, int c, WindowBits<1>& window) QUORVEL_LAMBDA_INLINE {
    out[r + c * nrow] = tile.value(window.find(0));
  });
}

QUORVEL_AVX2_CLONES void snap_tile(TileRanks& tile, int w, int rows, int cols, index_t lo, index_t hi,
                                   const double* centre, double* out, index_t nrow) {
  const index_t wanted[2] = {lo, hi};
  walk_tile(tile, w, rows, cols, wanted, [&](int r, int c, WindowBits<2>& window) QUORVEL_LAMBDA_INLINE {
    const index_t at = r + c * nrow;
    out[at] = snap_to_nearer(centre[at], tile.value(window.find(0)), tile.value(window.find(1)));
  });
}

}  // namespace

void tile_rank_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  const int h = (w - 1) / 2;
  const int out_rows = in.nrow - w + 1, out_cols = in.ncol - w + 1;
  if (out_rows < 1 || out_cols < 1) return;
  TileRanks tile(w, std::min(tile_side, out_rows), std::min(tile_side, out_cols));
  for (int left = 0; left < out_cols; left += tile_side)
    for (int top = 0; top < out_rows; top += tile_side) {
      poll_interrupt();
      const int rows = std::min(tile_side, out_rows - top), cols = std::min(tile_side, out_cols - left);
      tile.load(in, top, left, rows + w - 1, cols + w - 1);
      const index_t first = index_t(top + h) + index_t(left + h) * in.nrow;
      if (snap) cloned(snap_tile)(tile, w, rows, cols, lo, hi, in.data + first, out + first, in.nrow);
      else cloned(order_tile)(tile, w, rows, cols, lo, out + first, in.nrow);
    }
}

}  // namespace quorvel
