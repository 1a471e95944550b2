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
        row_of_(new std::uint16_t[std::size_t(capacity_ + 16)]), col_of_(new std::uint16_t[std::size_t(capacity_ + 16)]),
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
      row_of_[k] = std::uint16_t(p % rows);
      col_of_[k] = std::uint16_t(p / rows);
      sorted_keys_[k] = std::int64_t(offsets_[p] + std::uint64_t(least));
    }
    // Ranks past the region lie outside every window (searches read up to
    // 15 past the rank they look for).
    std::fill(row_of_.get() + size, row_of_.get() + size + 16, std::uint16_t(0xFFFF));
    std::fill(col_of_.get() + size, col_of_.get() + size + 16, std::uint16_t(0xFFFF));
  }

  const std::uint32_t* rank_column(int c) const { return rank_.get() + index_t(c) * rows_; }
  int rows() const { return rows_; }
  double value(index_t rank) const { return key_value(sorted_keys_[rank]); }
  // Row and column, in the region, of the element of a rank.
  const std::uint16_t* row_of() const { return row_of_.get(); }
  const std::uint16_t* col_of() const { return col_of_.get(); }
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
  std::unique_ptr<std::uint16_t[]> row_of_, col_of_;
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

// ---- histogram tiles -------------------------------------------------------------
// For large windows flipping 2w bits per step costs too much. Here the
// tile's ranks are cut into bins of 2^shift ranks, and every column of the
// region keeps a histogram over the bins of its elements in the window's
// rows. The walk goes along rows: a step right adds one column histogram to
// the window's and takes one away (work in proportion to the bins, not to
// w), a step down moves every column histogram by one element in and one
// out. The wanted rank is found by counts of 16 bins, then bins, then by
// testing which ranks of its bin lie inside the window.

typedef std::uint16_t u16x16 __attribute__((vector_size(32)));
QUORVEL_LANE_INLINE u16x16 splat16(std::uint16_t x) { return u16x16{} + x; }

class BinnedWindow {
 public:
  // Bins of 2^shift ranks, about half the square root of the ranks in all:
  // the work per step on the histograms and in the last bin then balance.
  BinnedWindow(index_t capacity, int region_cols) {
    while ((index_t(1) << (2 * shift_ + 1)) < capacity) ++shift_;
    shift_ = std::max(shift_, 4);
    bins_ = ((capacity >> shift_) + 1 + 15) / 16 * 16;
    groups_ = bins_ / 16;
    column_bins_.reset(new std::uint16_t[std::size_t(region_cols) * std::size_t(bins_)]);
    column_groups_.reset(new std::uint16_t[std::size_t(region_cols) * std::size_t(groups_)]);
    window_bins_.reset(new std::uint16_t[std::size_t(bins_)]);
    window_groups_.reset(new std::int32_t[std::size_t(groups_)]);
  }

  int shift() const { return shift_; }
  std::uint16_t* column_bins(int c) { return column_bins_.get() + index_t(c) * bins_; }
  std::uint16_t* column_groups(int c) { return column_groups_.get() + index_t(c) * groups_; }

  void clear_columns(int cols) {
    std::fill(column_bins_.get(), column_bins_.get() + index_t(cols) * bins_, std::uint16_t(0));
    std::fill(column_groups_.get(), column_groups_.get() + index_t(cols) * groups_, std::uint16_t(0));
  }

  QUORVEL_LANE_INLINE void column_add(int c, std::uint32_t rank, int sign) {
    column_bins(c)[rank >> shift_] += std::uint16_t(sign);
    column_groups(c)[rank >> (shift_ + 4)] += std::uint16_t(sign);
  }
  QUORVEL_LANE_INLINE void window_add(std::uint32_t rank, int sign) {
    window_bins_[rank >> shift_] += std::uint16_t(sign);
    window_groups_[rank >> (shift_ + 4)] += sign;
  }

  // The window's histograms as the sum of the column histograms first..last.
  void window_from_columns(int first, int last) {
    std::fill(window_bins_.get(), window_bins_.get() + bins_, std::uint16_t(0));
    std::fill(window_groups_.get(), window_groups_.get() + groups_, 0);
    for (int c = first; c <= last; ++c) move_columns(c, -1);
  }

  // Adds column `entering`'s histograms to the window's and takes column
  // `leaving`'s away (leaving −1: adds only).
  QUORVEL_LANE_INLINE void move_columns(int entering, int leaving) {
    const std::uint16_t* in = column_bins(entering);
    // Counts modulo 2^16: a bin holds at most 2^shift < 2^16 ranks, so the
    // wrapped sums are the counts. Sixteen bins per vector (bins_ is a
    // multiple of 16).
    std::uint16_t* bins = window_bins_.get();
    const std::uint16_t* out = column_bins(leaving < 0 ? entering : leaving);
    const u16x16 keep = leaving < 0 ? u16x16{} : ~u16x16{};
    for (index_t b = 0; b < bins_; b += 16) {
      u16x16 x, a, d;
      std::memcpy(&x, bins + b, sizeof x);
      std::memcpy(&a, in + b, sizeof a);
      std::memcpy(&d, out + b, sizeof d);
      x = x + a - (d & keep);
      std::memcpy(bins + b, &x, sizeof x);
    }
    const std::uint16_t* gin = column_groups(entering);
    std::int32_t* groups = window_groups_.get();
    if (leaving < 0) {
      for (index_t g = 0; g < groups_; ++g) groups[g] += gin[g];
    } else {
      const std::uint16_t* gout = column_groups(leaving);
      for (index_t g = 0; g < groups_; ++g) groups[g] += std::int32_t(gin[g]) - std::int32_t(gout[g]);
    }
  }

  // The rank, in the tile, of the window's element of rank k, for the window
  // of rows top..top+w−1 and columns left..left+w−1 of the region.
  QUORVEL_LANE_INLINE index_t find(index_t k, const std::uint16_t* row_of, const std::uint16_t* col_of, int top,
                                   int left, int w) const {
    index_t below = 0;
    index_t g = 0;
    while (below + window_groups_[g] <= k) below += window_groups_[g++];
    index_t b = g * 16;
    while (below + window_bins_[b] <= k) below += window_bins_[b++];
    // Members of the bin counted 16 ranks at a time (branch-free: about
    // every other rank is inside), then the last 16 one by one.
    int skip = int(k - below);
    const unsigned size = unsigned(w);
    index_t r = b << shift_;
    const u16x16 rows = splat16(std::uint16_t(top)), cols = splat16(std::uint16_t(left)),
                 sizes = splat16(std::uint16_t(w));
    for (;; r += 16) {
      u16x16 x, y;
      std::memcpy(&x, row_of + r, sizeof x);
      std::memcpy(&y, col_of + r, sizeof y);
      // Lanes of 0xFFFF where inside: 16 set bits each.
      const u16x16 inside = (u16x16)((x - rows) < sizes) & (u16x16)((y - cols) < sizes);
      std::uint64_t words[4];
      std::memcpy(words, &inside, sizeof words);
      const int count = (__builtin_popcountll(words[0]) + __builtin_popcountll(words[1]) +
                         __builtin_popcountll(words[2]) + __builtin_popcountll(words[3])) / 16;
      if (count > skip) break;
      skip -= count;
    }
    int inside[16];
    for (int i = 0; i < 16; ++i)
      inside[i] = (unsigned(row_of[r + i] - top) < size) & (unsigned(col_of[r + i] - left) < size);
    index_t found = r;
    int before = 0;
    for (int i = 0; i < 16; ++i) {
      found = (inside[i] && before == skip) ? r + index_t(i) : found;
      before += inside[i];
    }
    return found;
  }

 private:
  int shift_ = 0;
  index_t bins_ = 0, groups_ = 0;
  std::unique_ptr<std::uint16_t[]> column_bins_, column_groups_;
  std::unique_ptr<std::uint16_t[]> window_bins_;
  std::unique_ptr<std::int32_t[]> window_groups_;
};

// Walks the windows of a tile of `rows` × `cols` outputs along rows, right
// on even rows and left on odd ones, calling emit(r, c) with the
// window's top-left input (r, c) of the region.
template <class Emit>
QUORVEL_LANE_INLINE void walk_binned(TileRanks& tile, BinnedWindow& window, int w, int rows, int cols, Emit&& emit) {
  const int region_cols = cols + w - 1;
  window.clear_columns(region_cols);
  for (int c = 0; c < region_cols; ++c) {
    const std::uint32_t* ranks = tile.rank_column(c);
    for (int r = 0; r < w; ++r) window.column_add(c, ranks[r], 1);
  }
  window.window_from_columns(0, w - 1);
  int c = 0;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) {
      // Down a row: row r − 1 leaves, row r + w − 1 enters, in every column
      // histogram and, over the window's columns, in the window.
      for (int col = 0; col < region_cols; ++col) {
        const std::uint32_t* ranks = tile.rank_column(col);
        window.column_add(col, ranks[r - 1], -1);
        window.column_add(col, ranks[r + w - 1], 1);
      }
      for (int col = c; col < c + w; ++col) {
        const std::uint32_t* ranks = tile.rank_column(col);
        window.window_add(ranks[r - 1], -1);
        window.window_add(ranks[r + w - 1], 1);
      }
    }
    const bool right = r % 2 == 0;
    for (int step = 0; step < cols; ++step) {
      if (step > 0) {
        if (right) {
          window.move_columns(c + w, c);
          ++c;
        } else {
          window.move_columns(c - 1, c + w - 1);
          --c;
        }
      }
      emit(r, c);
    }
  }
}

QUORVEL_AVX2_CLONES void order_binned_tile(TileRanks& tile, BinnedWindow& window, int w, int rows, int cols,
                                           index_t rank, double* out, index_t nrow) {
  const std::uint16_t *row_of = tile.row_of(), *col_of = tile.col_of();
  walk_binned(tile, window, w, rows, cols, [&](int r, int c) QUORVEL_LAMBDA_INLINE {
    out[r + c * nrow] = tile.value(window.find(rank, row_of, col_of, r, c, w));
  });
}

QUORVEL_AVX2_CLONES void snap_binned_tile(TileRanks& tile, BinnedWindow& window, int w, int rows, int cols,
                                          index_t lo, index_t hi, const double* centre, double* out, index_t nrow) {
  const std::uint16_t *row_of = tile.row_of(), *col_of = tile.col_of();
  walk_binned(tile, window, w, rows, cols, [&](int r, int c) QUORVEL_LAMBDA_INLINE {
    const index_t at = r + c * nrow;
    out[at] = snap_to_nearer(centre[at], tile.value(window.find(lo, row_of, col_of, r, c, w)),
                             tile.value(window.find(hi, row_of, col_of, r, c, w)));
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

namespace quorvel {

// Tiles a little wider than the window, growing with it in steps of 32 so
// that the cost per output has no step: their inputs then number at most
// about 4 per output beyond w = 64, few enough that ranking them costs less
// than the walk.
int binned_tile_side(int w) {
  const int side = std::max(64, std::min(256, (w + 32) / 32 * 32));
  return std::min(side, binned_region_max - (w - 1));
}

void binned_tile_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  const int h = (w - 1) / 2;
  const int out_rows = in.nrow - w + 1, out_cols = in.ncol - w + 1;
  if (out_rows < 1 || out_cols < 1) return;
  const int side = binned_tile_side(w);
  const int tile_rows = even_side(out_rows, side), tile_cols = even_side(out_cols, side);
  TileRanks tile(w, tile_rows, tile_cols);
  BinnedWindow window(index_t(tile_rows + w - 1) * (tile_cols + w - 1), tile_cols + w - 1);
  for (int left = 0; left < out_cols; left += tile_cols)
    for (int top = 0; top < out_rows; top += tile_rows) {
      poll_interrupt();
      const int rows = std::min(tile_rows, out_rows - top), cols = std::min(tile_cols, out_cols - left);
      tile.load(in, top, left, rows + w - 1, cols + w - 1);
      const index_t first = index_t(top + h) + index_t(left + h) * in.nrow;
      if (snap) cloned(snap_binned_tile)(tile, window, w, rows, cols, lo, hi, in.data + first, out + first, in.nrow);
      else cloned(order_binned_tile)(tile, window, w, rows, cols, lo, out + first, in.nrow);
    }
}

}  // namespace quorvel
