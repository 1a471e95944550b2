// Rank filters of mid-size windows by tiles of outputs. The inputs under a
// tile are ranked once (ties broken by position, so that ranks are
// distinct); every column of that region then keeps, for the ranks of its
// inputs in the window's rows, their bits (one word per 64 ranks), their
// count per word (fine) and their count below every lane of 256 ranks
// (coarse, cumulative). The window's counts are the sums over its columns: a
// step along a row adds one column's counts and takes another's away, a step
// down moves every column's by one rank out and one in. The wanted rank is
// then found without a branch and in a fixed number of steps, whatever the
// window: its lane is the last whose coarse count lies at or below it (all
// lanes compared at once), its word comes from the lane's four fine counts,
// and within the word it is a set bit of the union of the window columns'
// words. Windows of at most 255 inputs keep, in place of both counts, the
// count below every word (cumulative, in bytes): the word is then the last
// whose count lies at or below the rank, all compared at once. Scratch is the
// region's: its ranks and keys, and per column a bit per rank of the region.
#include "core/lanes.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "filters/rank/order_keys.h"
#include "filters/rank/region_sort.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace quorvel {

namespace {

// ---- ranking ------------------------------------------------------------------

// The region's ranks, column after column.
class RegionRanks {
 public:
  explicit RegionRanks(index_t capacity) : sorted_(capacity), rank_(new std::uint16_t[std::size_t(capacity)]) {}

  // Ranks the `rows` × `cols` inputs of `in` whose top left one is
  // (top, left), NaN read as +Inf.
  void load(MatrixView in, int top, int left, int rows, int cols) {
    rows_ = rows;
    std::uint16_t* rank = rank_.get();
    sorted_.sort(
        in, top, left, rows, cols,
        [rows](int r, int c) QUORVEL_LAMBDA_INLINE { return std::uint16_t(r + c * rows); },
        [rank](index_t k, std::uint16_t place) QUORVEL_LAMBDA_INLINE { rank[place] = std::uint16_t(k); });
  }

  const std::uint16_t* rank_column(int c) const { return rank_.get() + index_t(c) * rows_; }
  int rows() const { return rows_; }
  double value(index_t rank) const { return sorted_.value(rank); }

 private:
  int rows_ = 0;
  RegionSort<std::uint16_t> sorted_;
  std::unique_ptr<std::uint16_t[]> rank_;
};

// ---- the walk -------------------------------------------------------------------

typedef std::int16_t i16x16 __attribute__((vector_size(32)));
typedef std::uint8_t u8x32 __attribute__((vector_size(32)));
typedef std::int8_t i8x32 __attribute__((vector_size(32)));
typedef std::uint64_t u64x4 __attribute__((vector_size(32)));
typedef std::uint64_t u64x2 __attribute__((vector_size(16)));
constexpr int coarse_lanes_per_vector = 16, fine_lanes_per_vector = 32, coarse_shift = 8;

// Fine vectors of 32 words for a region of `size` ranks, and more: coarse
// lanes past the region count the whole window, fine ones nothing.
constexpr int max_fine_vectors = 7;
constexpr int fine_vectors(index_t size) { return int((size >> 6) / fine_lanes_per_vector) + 1; }
static_assert(fine_vectors(column_region_max) <= max_fine_vectors, "a region's counts fit the vectors");
static_assert(column_region_max < 1 << 15, "ranks compare as 16-bit lanes");

// For each byte value and n < 8, the place of its n-th set bit.
struct ByteSelect {
  std::uint8_t place[256][8];
  constexpr ByteSelect() : place{} {
    for (int b = 0; b < 256; ++b) {
      int n = 0;
      for (int i = 0; i < 8; ++i)
        if (b >> i & 1) place[b][n++] = std::uint8_t(i);
    }
  }
};
constexpr ByteSelect byte_select{};

// The place of the set bit of x with n set bits below it (n < popcount(x)),
// without a branch: byte counts summed by a multiplication, the byte found by
// comparing all eight sums at once. (Choosing halves, quarters and bytes by
// their counts measured slower: a longer chain, and compiled with branches.)
QUORVEL_LANE_INLINE int select_bit(std::uint64_t x, int n) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  std::uint64_t s = x - ((x >> 1) & 0x5555555555555555ULL);
  s = (s & 0x3333333333333333ULL) + ((s >> 2) & 0x3333333333333333ULL);
  s = (s + (s >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  const std::uint64_t through = s * ones;  // byte b: set bits in bytes 0..b
  // High bit of byte b set where through_b <= n (both below 128).
  const std::uint64_t at_most = ((std::uint64_t(n) * ones | highs) - through) & highs;
  const int byte = __builtin_popcountll(at_most);
  const int before = int((through << 8) >> (8 * byte) & 0xFF);
  return 8 * byte + byte_select.place[(x >> (8 * byte)) & 0xFF][n - before];
}

// Sum of the lanes, each small and not negative.
QUORVEL_LANE_INLINE int lane_sum(i16x16 x) {
  const u64x4 q = (u64x4)x;
  const u64x2 h = __builtin_shufflevector(q, q, 0, 1) + __builtin_shufflevector(q, q, 2, 3);
  return int(((h[0] + h[1]) * 0x0001000100010001ULL) >> 48);
}

// The word, among four, where n lies, given their counts as the bytes of f
// (each at most 64); the count of the words before it goes to `before`.
QUORVEL_LANE_INLINE int word_of(std::uint32_t f, int n, int& before) {
  const std::uint32_t through = f * 0x010101u;  // bytes 0..2: running sums
  const int t0 = int(through & 0xFF), t1 = int(through >> 8 & 0xFF), t2 = int(through >> 16 & 0xFF);
  const int word = (n >= t0) + (n >= t1) + (n >= t2);
  before = int((through << 8) >> (8 * word) & 0xFF);
  return word;
}

// The union of the words at w consecutive columns from b: four at a time, the
// last four ending at the last column (reading some twice does no harm), one
// at a time below w = 4.
QUORVEL_LANE_INLINE std::uint64_t column_union(const std::uint64_t* b, int w) {
  if (w < 4) {
    std::uint64_t x = 0;
    for (int c = 0; c < w; ++c) x |= b[c];
    return x;
  }
  u64x4 a = load<u64x4>(b + (w - 4));
  if (w > 64)
    for (int c = 0; c < w - 4; c += 4) a |= load<u64x4>(b + c);
  else switch ((w - 1) / 4) {
    case 15: a |= load<u64x4>(b + 56); [[fallthrough]];
    case 14: a |= load<u64x4>(b + 52); [[fallthrough]];
    case 13: a |= load<u64x4>(b + 48); [[fallthrough]];
    case 12: a |= load<u64x4>(b + 44); [[fallthrough]];
    case 11: a |= load<u64x4>(b + 40); [[fallthrough]];
    case 10: a |= load<u64x4>(b + 36); [[fallthrough]];
    case 9: a |= load<u64x4>(b + 32); [[fallthrough]];
    case 8: a |= load<u64x4>(b + 28); [[fallthrough]];
    case 7: a |= load<u64x4>(b + 24); [[fallthrough]];
    case 6: a |= load<u64x4>(b + 20); [[fallthrough]];
    case 5: a |= load<u64x4>(b + 16); [[fallthrough]];
    case 4: a |= load<u64x4>(b + 12); [[fallthrough]];
    case 3: a |= load<u64x4>(b + 8); [[fallthrough]];
    case 2: a |= load<u64x4>(b + 4); [[fallthrough]];
    case 1: a |= load<u64x4>(b); [[fallthrough]];
    default: break;
  }
  const u64x2 h = __builtin_shufflevector(a, a, 0, 1) | __builtin_shufflevector(a, a, 2, 3);
  return h[0] | h[1];
}

// Scratch of the walk, for regions of up to `capacity` inputs and
// `region_cols` columns.
struct ColumnScratch {
  ColumnScratch(index_t capacity, int region_cols)
      : stride(region_cols + 3), bits(new std::uint64_t[std::size_t(((capacity + 63) / 64 + 1) * stride)]),
        coarse(new std::int16_t[std::size_t(((capacity >> coarse_shift) + 2 * coarse_lanes_per_vector) *
                                            region_cols)]),
        fine(new std::uint8_t[std::size_t(((capacity >> 6) + fine_lanes_per_vector) * region_cols)]) {}
  index_t stride;  // between the words of two spans of 64 ranks: padded for reads 4 columns at a time
  std::unique_ptr<std::uint64_t[]> bits;
  std::unique_ptr<std::int16_t[]> coarse;
  std::unique_ptr<std::uint8_t[]> fine;
};

// Windows of up to flat_max_area inputs keep their counts per word cumulative
// in bytes, for regions of up to flat_max_fine × 32 words.
constexpr index_t flat_max_area = 255;
constexpr int flat_max_fine = 4;

// The lanes of the counts for regions of up to Fine × 32 words of ranks.
// Flat: the fine counts are cumulative (each lane counts the ranks below its
// word), which needs a window of at most flat_max_area inputs and word
// numbers below 128; the coarse lanes are then not kept.
template <int Fine, bool Flat>
struct CountLanes {
  static_assert(!Flat || Fine <= flat_max_fine, "word numbers compare as signed bytes");
  static constexpr int coarse_vectors = Flat ? 0 : (Fine + 1) / 2;
  static constexpr int coarse = coarse_vectors * coarse_lanes_per_vector, fine = Fine * fine_lanes_per_vector;
  // (arrays of the coarse lanes keep one element when there are none)
  static constexpr int coarse_slots = coarse_vectors > 0 ? coarse_vectors : 1, coarse_lane_slots = coarse > 0 ? coarse : 1;
};

// Every region column's bits and counts of the ranks of its inputs in the
// window's rows, kept as the window moves down.
template <int Fine, bool Flat>
class ColumnCounts {
  typedef CountLanes<Fine, Flat> L;

 public:
  QUORVEL_LANE_INLINE ColumnCounts(const RegionRanks& ranks, ColumnScratch& scratch, int w, int region_rows,
                                   int region_cols)
      : w_(w), region_cols_(region_cols), stride_(scratch.stride), bits_(scratch.bits.get()),
        coarse_(scratch.coarse.get()), fine_(scratch.fine.get()), rank_base_(ranks.rank_column(0)),
        rank_stride_(ranks.rows()) {
    std::fill(bits_, bits_ + ((index_t(region_rows) * region_cols + 63) / 64 + 1) * stride_, std::uint64_t(0));
    // (flat counts are stored whole below)
    if (!Flat) std::fill(fine_, fine_ + index_t(L::fine) * region_cols, std::uint8_t(0));
    // Coarse lane i counts the ranks below 256 i: those for which
    // lane_start > rank.
    for (int v = 0; v < L::coarse_vectors; ++v)
      for (int l = 0; l < coarse_lanes_per_vector; ++l)
        lane_start_[v][l] = std::int16_t((v * coarse_lanes_per_vector + l) << coarse_shift);
    // Flat lane j counts the ranks of words below j.
    for (int v = 0; v < Fine; ++v)
      for (int l = 0; l < fine_lanes_per_vector; ++l)
        lane_word_[v][l] = std::int8_t(Flat ? v * fine_lanes_per_vector + l : 0);
  }

  // The counts of the window's first rows, the region's rows 0 … w − 1.
  QUORVEL_LANE_INLINE void count_first_rows() {
    for (int c = 0; c < region_cols_; ++c) {
      const std::uint16_t* rank = rank_base_ + c * rank_stride_;
      std::uint8_t* fine_count = fine_ + index_t(c) * L::fine;
      i16x16 sum[L::coarse_slots] = {};
      i8x32 below[Fine] = {};
      for (int r = 0; r < w_; ++r) {
        const unsigned in = rank[r];
        bits_[index_t(in >> 6) * stride_ + c] ^= std::uint64_t(1) << (in & 63);
        if (Flat) {
          const i8x32 in_word = i8x32{} + std::int8_t(in >> 6);
          _Pragma("GCC unroll 16") for (int v = 0; v < Fine; ++v) below[v] -= (i8x32)(lane_word_[v] > in_word);
          continue;
        }
        ++fine_count[in >> 6];
        const i16x16 in_rank = i16x16{} + std::int16_t(in);
        _Pragma("GCC unroll 16") for (int v = 0; v < L::coarse_vectors; ++v) sum[v] -=
            (i16x16)(lane_start_[v] > in_rank);
      }
      _Pragma("GCC unroll 16") for (int v = 0; v < L::coarse_vectors; ++v)
        store(coarse_ + index_t(c) * L::coarse + v * coarse_lanes_per_vector, sum[v]);
      if (Flat)
        _Pragma("GCC unroll 16") for (int v = 0; v < Fine; ++v)
          store(fine_count + v * fine_lanes_per_vector, below[v]);
    }
  }

  // Row `leaving` leaves every column's set and row `entering` joins it.
  QUORVEL_LANE_INLINE void move_down(int leaving, int entering) {
    const std::uint16_t* rank = rank_base_;
    std::uint8_t* fine_count = fine_;
    std::int16_t* count = coarse_;
    std::uint64_t* column_bits = bits_;
    for (int c = 0; c < region_cols_; ++c) {
      const unsigned out = rank[leaving], in = rank[entering];
      column_bits[index_t(out >> 6) * stride_] ^= std::uint64_t(1) << (out & 63);
      column_bits[index_t(in >> 6) * stride_] ^= std::uint64_t(1) << (in & 63);
      if (Flat) {
        const i8x32 out_word = i8x32{} + std::int8_t(out >> 6), in_word = i8x32{} + std::int8_t(in >> 6);
        _Pragma("GCC unroll 16") for (int v = 0; v < Fine; ++v) {
          const i8x32 x = load<i8x32>(fine_count + v * fine_lanes_per_vector);
          store(fine_count + v * fine_lanes_per_vector,
                x + (i8x32)(lane_word_[v] > out_word) - (i8x32)(lane_word_[v] > in_word));
        }
      } else {
        --fine_count[out >> 6];
        ++fine_count[in >> 6];
      }
      const i16x16 out_rank = i16x16{} + std::int16_t(out), in_rank = i16x16{} + std::int16_t(in);
      _Pragma("GCC unroll 16") for (int v = 0; v < L::coarse_vectors; ++v) {
        const i16x16 x = load<i16x16>(count + v * coarse_lanes_per_vector);
        store(count + v * coarse_lanes_per_vector,
              x + (i16x16)(lane_start_[v] > out_rank) - (i16x16)(lane_start_[v] > in_rank));
      }
      rank += rank_stride_;
      fine_count += L::fine;
      count += L::coarse;
      ++column_bits;
    }
  }

  // Column c's coarse and fine counts, and its bits (those of ranks
  // 64 j … 64 j + 63 at stride() × j).
  QUORVEL_LANE_INLINE const std::int16_t* coarse(int c) const { return coarse_ + index_t(c) * L::coarse; }
  QUORVEL_LANE_INLINE const std::uint8_t* fine(int c) const { return fine_ + index_t(c) * L::fine; }
  QUORVEL_LANE_INLINE const std::uint64_t* bits(int c) const { return bits_ + c; }
  QUORVEL_LANE_INLINE index_t stride() const { return stride_; }

 private:
  const int w_, region_cols_;
  const index_t stride_;
  std::uint64_t* const bits_;
  std::int16_t* const coarse_;
  std::uint8_t* const fine_;
  const std::uint16_t* const rank_base_;
  const index_t rank_stride_;
  i16x16 lane_start_[L::coarse_slots];
  i8x32 lane_word_[Fine];
};

// The walkers' window counts per word, and their counts as written out for
// find(): an object of their own, as byte-wise stores may change anything in
// the object they are made to (the walkers' places would be read again after
// each).
template <int Fine, bool Flat, int Walkers>
struct StoredCounts {
  u8x32 window_fine[Walkers][Fine];
  std::int16_t coarse[Walkers][CountLanes<Fine, Flat>::coarse_lane_slots];
  // (four bytes more: a lane's fine counts are read four at once)
  std::uint8_t fine[Walkers][CountLanes<Fine, Flat>::fine + 4] = {};
};

// The windows of one row of a tile, walked by Walkers walkers, one per
// stretch of the row: each keeps its window's counts, the sums of those of
// the window's columns, and finds a rank from them.
template <int Fine, bool Flat, int Walkers>
class WindowWalkers {
  typedef CountLanes<Fine, Flat> L;

 public:
  // Walker i starts at the window whose top-left input is (0, c_i) of the
  // region, c_i the start of its stretch of `stretch` windows.
  QUORVEL_LANE_INLINE WindowWalkers(const ColumnCounts<Fine, Flat>& columns, StoredCounts<Fine, Flat, Walkers>& stored,
                                    int w, int cols, int stretch, index_t nrow)
      : w_(w), stride_(columns.stride()), nrow_(nrow), window_fine_(stored.window_fine),
        stored_coarse_(stored.coarse), stored_fine_(stored.fine) {
    for (int i = 0; i < Walkers; ++i) {
      const int c = std::max(0, std::min(i * stretch, cols - stretch));
      coarse_at_[i] = columns.coarse(c);
      fine_at_[i] = columns.fine(c);
      bits_at_[i] = columns.bits(c);
      out_at_[i] = index_t(c) * nrow;
      sum_columns(i);
    }
  }

  // After the columns moved down a row: walker i's window is one row lower.
  QUORVEL_LANE_INLINE void move_down(int i) {
    sum_columns(i);
    ++out_at_[i];
  }

  // Walker i's window one column on, right (step_by 1) or left (−1): the
  // column at offset `joining` of the window joins it, the one at `leaving`
  // leaves it.
  QUORVEL_LANE_INLINE void step(int i, int joining, int leaving, int step_by) {
    const std::int16_t* first = coarse_at_[i];
    _Pragma("GCC unroll 16") for (int v = 0; v < L::coarse_vectors; ++v) window_coarse_[i][v] +=
        load<i16x16>(first + joining * L::coarse + v * coarse_lanes_per_vector) -
        load<i16x16>(first + leaving * L::coarse + v * coarse_lanes_per_vector);
    const std::uint8_t* first_fine = fine_at_[i];
    _Pragma("GCC unroll 16") for (int v = 0; v < Fine; ++v) window_fine_[i][v] +=
        load<u8x32>(first_fine + joining * L::fine + v * fine_lanes_per_vector) -
        load<u8x32>(first_fine + leaving * L::fine + v * fine_lanes_per_vector);
    coarse_at_[i] += step_by * L::coarse;
    fine_at_[i] += step_by * L::fine;
    bits_at_[i] += step_by;
    out_at_[i] += step_by * nrow_;
  }

  // Walker i's window counts written out, for find() to read lanes of.
  QUORVEL_LANE_INLINE void store_counts(int i) {
    _Pragma("GCC unroll 16") for (int v = 0; v < L::coarse_vectors; ++v)
      store(stored_coarse_[i] + v * coarse_lanes_per_vector, window_coarse_[i][v]);
    _Pragma("GCC unroll 16") for (int v = 0; v < Fine; ++v)
      store(stored_fine_[i] + v * fine_lanes_per_vector, window_fine_[i][v]);
  }

  // The rank, in the region, of walker i's window's element of rank k.
  QUORVEL_LANE_INLINE index_t find(index_t k, int i) const {
    if (Flat) {
      // The lanes whose counts lie at or below k are those up to the
      // wanted word's (lane 0 counts nothing).
      const u8x32 wanted = u8x32{} + std::uint8_t(k);
      i8x32 at_most = {};
      _Pragma("GCC unroll 16") for (int v = 0; v < Fine; ++v) at_most -= (i8x32)(window_fine_[i][v] <= wanted);
      const u64x4 q = (u64x4)at_most;
      const u64x2 h = __builtin_shufflevector(q, q, 0, 1) + __builtin_shufflevector(q, q, 2, 3);
      const index_t word = index_t(((h[0] + h[1]) * 0x0101010101010101ULL) >> 56) - 1;
      const int skip = int(k) - stored_fine_[i][word];
      return word * 64 + select_bit(column_union(bits_at_[i] + word * stride_, w_), skip);
    }
    const i16x16 wanted = i16x16{} + std::int16_t(k);
    i16x16 above = {};
    _Pragma("GCC unroll 16") for (int v = 0; v < L::coarse_vectors; ++v) above -=
        (i16x16)(window_coarse_[i][v] > wanted);
    // The lanes whose counts lie at or below k are those up to the wanted one.
    const index_t lane = L::coarse - lane_sum(above) - 1;
    const int skip = int(k - stored_coarse_[i][lane]);
    std::uint32_t counts;
    std::memcpy(&counts, stored_fine_[i] + 4 * lane, sizeof counts);
    int before;
    const index_t word = 4 * lane + word_of(counts, skip, before);
    return word * 64 + select_bit(column_union(bits_at_[i] + word * stride_, w_), skip - before);
  }

  // Where walker i's window writes its result, from the tile's first.
  QUORVEL_LANE_INLINE index_t out_at(int i) const { return out_at_[i]; }

 private:
  // Walker i's window counts: the sums of those of its w columns.
  QUORVEL_LANE_INLINE void sum_columns(int i) {
    _Pragma("GCC unroll 16") for (int v = 0; v < L::coarse_vectors; ++v) {
      const std::int16_t* first = coarse_at_[i] + v * coarse_lanes_per_vector;
      i16x16 sum = load<i16x16>(first);
      for (int c = 1; c < w_; ++c) sum += load<i16x16>(first + index_t(c) * L::coarse);
      window_coarse_[i][v] = sum;
    }
    _Pragma("GCC unroll 16") for (int v = 0; v < Fine; ++v) {
      const std::uint8_t* first = fine_at_[i] + v * fine_lanes_per_vector;
      u8x32 sum = load<u8x32>(first);
      for (int c = 1; c < w_; ++c) sum += load<u8x32>(first + index_t(c) * L::fine);
      window_fine_[i][v] = sum;
    }
  }

  const int w_;
  const index_t stride_, nrow_;
  u8x32 (*const window_fine_)[Fine];
  std::int16_t (*const stored_coarse_)[L::coarse_lane_slots];
  std::uint8_t (*const stored_fine_)[L::fine + 4];
  i16x16 window_coarse_[Walkers][L::coarse_slots];
  // Each walker's window's first column: its counts, its bits, and the
  // window's output.
  const std::int16_t* coarse_at_[Walkers];
  const std::uint8_t* fine_at_[Walkers];
  const std::uint64_t* bits_at_[Walkers];
  index_t out_at_[Walkers];
};

// Walks the windows of a tile of `rows` × `cols` outputs along rows, right on
// even rows and left on odd ones, calling emit(r + c × nrow, find) for the
// window whose top-left input is (r, c) of the region; find(k) is the rank,
// in the region, of its element of rank k. Walkers share each row, one per
// stretch: their searches are independent, so the processor overlaps them
// (two measured a few per cent faster than one; with the shorter search of
// flat counts three beat two, and with the coarse lanes two beat three).
template <int Fine, bool Flat, class Emit>
QUORVEL_LANE_INLINE void walk_columns(const RegionRanks& ranks, ColumnScratch& scratch, int w, int rows, int cols,
                                      index_t nrow, Emit&& emit) {
  constexpr int walkers = Flat ? 3 : 2;
  ColumnCounts<Fine, Flat> columns(ranks, scratch, w, rows + w - 1, cols + w - 1);
  columns.count_first_rows();
  const int stretch = (cols + walkers - 1) / walkers;
  StoredCounts<Fine, Flat, walkers> stored;
  WindowWalkers<Fine, Flat, walkers> windows(columns, stored, w, cols, stretch, nrow);
  for (int r = 0; r < rows; ++r) {
    if (r > 0) {
      columns.move_down(r - 1, r + w - 1);
      for (int i = 0; i < walkers; ++i) windows.move_down(i);
    }
    const bool right = r % 2 == 0;
    // Offsets of the column joining and of the one leaving on a step.
    const int joining = right ? w : -1, leaving = right ? 0 : w - 1, step_by = right ? 1 : -1;
    for (int step = 0; step < stretch; ++step) {
      _Pragma("GCC unroll 4") for (int i = 0; i < walkers; ++i) {
        if (step > 0) windows.step(i, joining, leaving, step_by);
        windows.store_counts(i);
      }
      _Pragma("GCC unroll 4") for (int i = 0; i < walkers; ++i)
        emit(windows.out_at(i), [&](index_t k) QUORVEL_LAMBDA_INLINE { return windows.find(k, i); });
    }
  }
}

template <int Fine, bool Flat>
QUORVEL_LANE_INLINE void order_columns(const RegionRanks& ranks, ColumnScratch& scratch, int w, int rows, int cols,
                                       index_t rank, double* out, index_t nrow) {
  walk_columns<Fine, Flat>(ranks, scratch, w, rows, cols, nrow, [&](index_t at, auto&& find) QUORVEL_LAMBDA_INLINE {
    out[at] = ranks.value(find(rank));
  });
}

template <int Fine, bool Flat>
QUORVEL_LANE_INLINE void snap_columns(const RegionRanks& ranks, ColumnScratch& scratch, int w, int rows, int cols,
                                      index_t lo, index_t hi, const double* centre, double* out, index_t nrow) {
  walk_columns<Fine, Flat>(ranks, scratch, w, rows, cols, nrow, [&](index_t at, auto&& find) QUORVEL_LAMBDA_INLINE {
    out[at] = snap_to_nearer(centre[at], ranks.value(find(lo)), ranks.value(find(hi)));
  });
}

bool flat_counts(int w, int vectors) { return index_t(w) * w <= flat_max_area && vectors <= flat_max_fine; }

#define QUORVEL_FINE_VECTORS(F)    \
  switch (vectors) {               \
    case 1: F(1, false); break;    \
    case 2: F(2, false); break;    \
    case 3: F(3, false); break;    \
    case 4: F(4, false); break;    \
    case 5: F(5, false); break;    \
    case 6: F(6, false); break;    \
    default: F(7, false); break;   \
  }
#define QUORVEL_FLAT_VECTORS(F)    \
  switch (vectors) {               \
    case 1: F(1, true); break;     \
    case 2: F(2, true); break;     \
    case 3: F(3, true); break;     \
    default: F(4, true); break;    \
  }

// `out` and `centre` point at the output and input of the tile's first
// window centre; columns are `nrow` apart. The walks with flat counts are
// kernels of their own, so that the others' kernel holds only their walks.
#define QUORVEL_ORDER(n, flat) order_columns<n, flat>(ranks, scratch, w, rows, cols, rank, out, nrow)
QUORVEL_AVX2_CLONES void order_column_tile(const RegionRanks& ranks, ColumnScratch& scratch, int vectors, int w,
                                           int rows, int cols, index_t rank, double* out, index_t nrow) {
  QUORVEL_FINE_VECTORS(QUORVEL_ORDER)
}
QUORVEL_AVX2_CLONES void order_flat_column_tile(const RegionRanks& ranks, ColumnScratch& scratch, int vectors, int w,
                                                int rows, int cols, index_t rank, double* out, index_t nrow) {
  QUORVEL_FLAT_VECTORS(QUORVEL_ORDER)
}
#undef QUORVEL_ORDER

#define QUORVEL_SNAP(n, flat) snap_columns<n, flat>(ranks, scratch, w, rows, cols, lo, hi, centre, out, nrow)
QUORVEL_AVX2_CLONES void snap_column_tile(const RegionRanks& ranks, ColumnScratch& scratch, int vectors, int w,
                                          int rows, int cols, index_t lo, index_t hi, const double* centre,
                                          double* out, index_t nrow) {
  QUORVEL_FINE_VECTORS(QUORVEL_SNAP)
}
QUORVEL_AVX2_CLONES void snap_flat_column_tile(const RegionRanks& ranks, ColumnScratch& scratch, int vectors, int w,
                                               int rows, int cols, index_t lo, index_t hi, const double* centre,
                                               double* out, index_t nrow) {
  QUORVEL_FLAT_VECTORS(QUORVEL_SNAP)
}
#undef QUORVEL_SNAP

#undef QUORVEL_FLAT_VECTORS
#undef QUORVEL_FINE_VECTORS

}  // namespace

int column_tile_side(int w, int side) {
  while (side > 1 && index_t(side + w - 1) * (side + w - 1) > column_region_max) --side;
  return side;
}

void column_tile_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out, int side) {
  const int out_rows = in.nrow - w + 1, out_cols = in.ncol - w + 1;
  if (out_rows < 1 || out_cols < 1) return;
  side = column_tile_side(w, std::max(1, side));
  const int tile_rows = even_side(out_rows, side), tile_cols = even_side(out_cols, side);
  const int region_rows = tile_rows + w - 1, region_cols = tile_cols + w - 1;
  struct Scratch {
    RegionRanks ranks;
    ColumnScratch columns;
  };
  const auto make_scratch = [&] {
    return Scratch{RegionRanks(index_t(region_rows) * region_cols),
                   ColumnScratch(index_t(region_rows) * region_cols, region_cols)};
  };
  for_each_tile(in, w, tile_rows, tile_cols, make_scratch, [&](Scratch& own, int top, int left, int rows, int cols,
                                                                index_t first) {
    RegionRanks& ranks = own.ranks;
    ColumnScratch& scratch = own.columns;
    ranks.load(in, top, left, rows + w - 1, cols + w - 1);
    const int vectors = fine_vectors(index_t(rows + w - 1) * (cols + w - 1));
    const bool flat = flat_counts(w, vectors);
    if (snap)
      opaque_kernel(flat ? snap_flat_column_tile : snap_column_tile)(ranks, scratch, vectors, w, rows, cols, lo, hi,
                                                               in.data + first, out + first, in.nrow);
    else
      opaque_kernel(flat ? order_flat_column_tile : order_column_tile)(ranks, scratch, vectors, w, rows, cols, lo,
                                                                 out + first, in.nrow);
  });
}

}  // namespace quorvel
