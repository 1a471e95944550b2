#include "core/lanes.h"
#include "filters/rank/kernels.h"
#include "filters/rank/region_sort.h"

#include <algorithm>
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
        sorted_(capacity_), rank_(new std::uint32_t[std::size_t(capacity_)]),
        bits_(new std::uint64_t[std::size_t(words_)]) {
    std::fill(bits_.get(), bits_.get() + words_, 0);
  }

  // Ranks the `rows` × `cols` inputs of `in` whose top left one is
  // (top, left), NaN read as +Inf.
  void load(MatrixView in, int top, int left, int rows, int cols) {
    rows_ = rows;
    std::uint32_t* rank = rank_.get();
    sorted_.sort(
        in, top, left, rows, cols,
        [rows](int r, int c) QUORVEL_LAMBDA_INLINE { return std::uint32_t(r + c * rows); },
        [rank](index_t k, std::uint32_t place) QUORVEL_LAMBDA_INLINE { rank[place] = std::uint32_t(k); });
  }

  const std::uint32_t* rank_column(int c) const { return rank_.get() + index_t(c) * rows_; }
  int rows() const { return rows_; }
  double value(index_t rank) const { return sorted_.value(rank); }
  std::uint64_t* bits() { return bits_.get(); }
  void clear_bits() { std::fill(bits_.get(), bits_.get() + words_, 0); }

 private:
  index_t capacity_, words_;
  int rows_ = 0;
  RegionSort<std::uint32_t> sorted_;
  std::unique_ptr<std::uint32_t[]> rank_;
  std::unique_ptr<std::uint64_t[]> bits_;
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
  const int out_rows = in.nrow - w + 1, out_cols = in.ncol - w + 1;
  if (out_rows < 1 || out_cols < 1) return;
  TileRanks tile(w, std::min(tile_side, out_rows), std::min(tile_side, out_cols));
  for_each_tile(in, w, tile_side, tile_side, [&](int top, int left, int rows, int cols, index_t first) {
    tile.load(in, top, left, rows + w - 1, cols + w - 1);
    if (snap) cloned(snap_tile)(tile, w, rows, cols, lo, hi, in.data + first, out + first, in.nrow);
    else cloned(order_tile)(tile, w, rows, cols, lo, out + first, in.nrow);
  });
}

}  // namespace quorvel
