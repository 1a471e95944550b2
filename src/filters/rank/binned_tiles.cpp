// Rank filters of large windows by tiles of outputs. The inputs under a tile
// are ranked once (ties broken by position, so that ranks are distinct); the
// ranks are cut into bins, and the bins into groups of fine_lanes. Every
// column of that region keeps, for its inputs in the window's rows, the count
// below every group (coarse, cumulative) and, within each group, the count
// below every bin (fine, cumulative within the group). A step along a row
// adds one column's coarse counts to the window's and takes another's away;
// a step down moves every column's counts by one rank out and one in. The
// wanted rank's group is the last whose coarse count lies at or below it (all
// compared at once), its bin the last whose fine count within the group does;
// the window's fine counts are summed only for the groups asked for and kept
// up to date from step to step while the walk stays in the same row. The
// rank is then the member of the bin whose row and column lie inside the
// window, 64 tested at a time. Scratch is the region's: its keys, ranks and
// places, and per column the counts.
#include "core/interrupt.h"
#include "core/lanes.h"
#include "filters/rank/kernels.h"
#include "filters/rank/nan_windows.h"
#include "filters/rank/order_keys.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace quorvel {

namespace {

typedef std::int64_t i64x4 __attribute__((vector_size(32)));
typedef std::int32_t i32x8 __attribute__((vector_size(32)));
typedef std::uint16_t u16x16 __attribute__((vector_size(32)));
typedef std::uint64_t u64x4 __attribute__((vector_size(32)));
typedef std::uint64_t u64x2 __attribute__((vector_size(16)));
typedef std::uint8_t u8x32 __attribute__((vector_size(32)));
typedef std::uint8_t u8x16 __attribute__((vector_size(16)));

template <class V, class E>
QUORVEL_LANE_INLINE V load_vector(const E* p) {
  V x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
template <class V, class E>
QUORVEL_LANE_INLINE void store_vector(E* p, V x) {
  std::memcpy(p, &x, sizeof x);
}

// ---- ranking ------------------------------------------------------------------
// Keys (as offsets from the least) travel with their places (row and column
// packed) through two stable counting passes by the top bits of their
// spread; runs those bits leave tied are sorted again by the bits below. The
// sorted keys are then the values of the ranks.

// The keys of the `rows` × `cols` values whose first column starts at `data`
// (columns `nrow` apart), NaN read as +Inf, column after column into key[];
// their least and greatest into range[0] and range[1], and those of the
// numbers' keys (without ±Inf) into range[2] and range[3].
QUORVEL_AVX2_CLONES void gather_region_keys(const double* data, index_t nrow, int rows, int cols, std::int64_t* key,
                                            std::int64_t* range) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t below = order_key(-inf), above = order_key(inf);
  i64x4 low = i64x4{} + INT64_MAX, high = i64x4{} + INT64_MIN, finite_low = low, finite_high = high;
  std::int64_t least = INT64_MAX, greatest = INT64_MIN, finite_least = INT64_MAX, finite_greatest = INT64_MIN;
  for (int c = 0; c < cols; ++c, key += rows) {
    const double* src = data + index_t(c) * nrow;
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
      const i64x4 bits = (i64x4)nan_as_infinity(load<v4d>(src + r));
      const i64x4 k = bits ^ ((i64x4)(bits < 0) & INT64_MAX);  // order_key, four at once
      low = k < low ? k : low;
      high = k > high ? k : high;
      const i64x4 finite = (i64x4)(k != below) & (i64x4)(k != above);
      finite_low = (finite & (k < finite_low)) != 0 ? k : finite_low;
      finite_high = (finite & (k > finite_high)) != 0 ? k : finite_high;
      std::memcpy(key + r, &k, sizeof k);
    }
    for (; r < rows; ++r) {
      const std::int64_t k = order_key(nan_as_infinity(src[r]));
      least = std::min(least, k);
      greatest = std::max(greatest, k);
      if (k != below && k != above) {
        finite_least = std::min(finite_least, k);
        finite_greatest = std::max(finite_greatest, k);
      }
      key[r] = k;
    }
  }
  for (int l = 0; l < 4; ++l) {
    least = std::min(least, low[l]);
    greatest = std::max(greatest, high[l]);
    finite_least = std::min(finite_least, finite_low[l]);
    finite_greatest = std::max(finite_greatest, finite_high[l]);
  }
  range[0] = least;
  range[1] = greatest;
  range[2] = finite_least;
  range[3] = finite_greatest;
}

// Ranks a bin may hold past the region's: a region of at most 2^20 ranks
// has 1024 bins or more.
constexpr index_t past_region = 1024;

class BinnedRanks {
 public:
  explicit BinnedRanks(index_t capacity)
      : keys_(new std::uint64_t[std::size_t(capacity)]), spare_keys_(new std::uint64_t[std::size_t(capacity)]),
        places_(new std::uint32_t[std::size_t(capacity)]), spare_places_(new std::uint32_t[std::size_t(capacity)]),
        prefixes_(new std::uint32_t[std::size_t(capacity)]), spare_prefixes_(new std::uint32_t[std::size_t(capacity)]),
        rank_(new std::uint32_t[std::size_t(capacity)]), row_of_(new std::uint16_t[std::size_t(capacity + past_region)]),
        col_of_(new std::uint16_t[std::size_t(capacity + past_region)]), counts_(new std::uint32_t[2 * max_radix]) {}

  // Ranks the `rows` × `cols` inputs of `in` whose top left one is
  // (top, left), NaN read as +Inf.
  void load(MatrixView in, int top, int left, int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    const index_t size = index_t(rows) * cols;
    std::uint64_t* key = keys_.get();
    std::int64_t range[4];
    cloned(gather_region_keys)(in.data + top + index_t(left) * in.nrow, in.nrow, rows, cols,
                               reinterpret_cast<std::int64_t*>(key), range);
    least_ = range[0];
    const std::uint64_t low = std::uint64_t(range[0]), spread = std::uint64_t(range[1]) - low;
    if (spread == 0) {
      index_t p = 0;
      for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r, ++p) {
          key[p] = 0;
          places_[p] = place(r, c);
        }
    } else {
      const int digit_bits = digits_for(size);
      const std::int64_t finite_low = range[2], finite_high = range[3];
      if ((range[0] != finite_low || range[1] != finite_high) && finite_low <= finite_high) {
        // Infinities (NaN among them, read as +Inf) would leave the numbers
        // in a few of the top bits' values: those come from the numbers'
        // range, with the infinities below and above it.
        const std::uint64_t from = std::uint64_t(finite_low) - low,
                            span = std::uint64_t(finite_high) - std::uint64_t(finite_low);
        const int shift = std::max(0, bit_width(span) - 2 * digit_bits + 1);
        const std::uint64_t last = (span >> shift) + 2;
        sort_all<true>(rows, cols, low, digit_bits, shift > 0, [=](std::uint64_t x) QUORVEL_LAMBDA_INLINE {
          return x < from ? 0 : x - from > span ? last : ((x - from) >> shift) + 1;
        });
      } else {
        const int shift = std::max(0, bit_width(spread) - 2 * digit_bits);
        sort_all<false>(rows, cols, low, digit_bits, shift > 0,
                        [shift](std::uint64_t x) QUORVEL_LAMBDA_INLINE { return x >> shift; });
      }
    }
    // Each rank's row and column, and each place's rank.
    const std::uint32_t* places = places_.get();
    std::uint32_t* rank = rank_.get();
    for (index_t k = 0; k < size; ++k) {
      const std::uint32_t at = places[k];
      const std::uint32_t r = at & 0xFFFF, c = at >> 16;
      row_of_[k] = std::uint16_t(r);
      col_of_[k] = std::uint16_t(c);
      rank[index_t(r) * cols + c] = std::uint32_t(k);
    }
    // Ranks past the region, to the end of the last bin, lie outside every
    // window.
    std::fill(row_of_.get() + size, row_of_.get() + size + past_region, std::uint16_t(0xFFFF));
    std::fill(col_of_.get() + size, col_of_.get() + size + past_region, std::uint16_t(0xFFFF));
  }

  // The ranks of a row (row-major: a step down reads two rows).
  const std::uint32_t* rank_row(int r) const { return rank_.get() + index_t(r) * cols_; }
  double value(index_t rank) const { return key_value(std::int64_t(keys_[rank] + std::uint64_t(least_))); }
  // Row and column, in the region, of the element of a rank.
  const std::uint16_t* row_of() const { return row_of_.get(); }
  const std::uint16_t* col_of() const { return col_of_.get(); }

 private:
  static constexpr int max_digit_bits = 11, max_radix = 1 << max_digit_bits;

  static std::uint32_t place(int r, int c) { return std::uint32_t(r) | std::uint32_t(c) << 16; }
  static int bit_width(std::uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }

  // Digits of a little less than half the bits of the size each: two passes
  // then leave few ties among spread values, and the counts stay small.
  static int digits_for(index_t size) {
    return std::max(4, std::min(max_digit_bits, bit_width(std::uint64_t(size)) - 2));
  }

  static void starts(std::uint32_t* low, std::uint32_t* high, int radix) {
    std::uint32_t low_sum = 0, high_sum = 0;
    for (int d = 0; d < radix; ++d) {
      const std::uint32_t l = low[d], h = high[d];
      low[d] = low_sum;
      high[d] = high_sum;
      low_sum += l;
      high_sum += h;
    }
  }

  // Sorts the keys, turned into offsets from `low` on the way, with their
  // places, by two counting passes on the digits of prefix(offset) (below
  // 2^(2 digit_bits), in the offsets' order); when prefixes may tie, the runs
  // they leave tied are sorted by the keys. With Carry the prefixes are
  // worked out once and travel with the keys (for prefixes dearer than a
  // shift).
  template <bool Carry, class Prefix>
  void sort_all(int rows, int cols, std::uint64_t low, int digit_bits, bool may_tie, Prefix&& prefix) {
    const index_t size = index_t(rows) * cols;
    const int radix = 1 << digit_bits;
    const unsigned mask = unsigned(radix - 1);
    std::uint64_t* key = keys_.get();
    std::uint32_t* low_count = counts_.get();
    std::uint32_t* high_count = low_count + radix;
    std::uint32_t *prefixes = prefixes_.get(), *spare_prefixes = spare_prefixes_.get();
    std::fill(low_count, low_count + 2 * radix, 0u);
    for (index_t p = 0; p < size; ++p) {
      const std::uint64_t x = key[p] - low;
      key[p] = x;
      const std::uint32_t digits = std::uint32_t(prefix(x));
      if (Carry) prefixes[p] = digits;
      ++low_count[digits & mask];
      ++high_count[(digits >> digit_bits) & mask];
    }
    starts(low_count, high_count, radix);
    std::uint64_t* spare_key = spare_keys_.get();
    std::uint32_t* spare_place = spare_places_.get();
    std::uint32_t* places = places_.get();
    index_t p = 0;
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r, ++p) {
        const std::uint32_t digits = Carry ? prefixes[p] : std::uint32_t(prefix(key[p]));
        const std::uint32_t to = low_count[digits & mask]++;
        spare_key[to] = key[p];
        spare_place[to] = place(r, c);
        if (Carry) spare_prefixes[to] = digits;
      }
    for (index_t k = 0; k < size; ++k) {
      const std::uint32_t digits = Carry ? spare_prefixes[k] : std::uint32_t(prefix(spare_key[k]));
      const std::uint32_t to = high_count[(digits >> digit_bits) & mask]++;
      key[to] = spare_key[k];
      places[to] = spare_place[k];
      if (Carry) prefixes[to] = digits;
    }
    if (!may_tie) return;
    std::uint32_t run_prefix = Carry ? prefixes[0] : std::uint32_t(prefix(key[0]));
    index_t run = 0;
    for (index_t k = 1; k < size; ++k) {
      const std::uint32_t here = Carry ? prefixes[k] : std::uint32_t(prefix(key[k]));
      if (here != run_prefix) {
        if (k - run > 1) settle_run(run, k);
        run = k;
        run_prefix = here;
      }
    }
    if (size - run > 1) settle_run(run, size);
  }

  // Sorts the tied run first..end by its keys.
  void settle_run(index_t first, index_t end) {
    std::uint64_t* key = keys_.get();
    std::uint32_t* places = places_.get();
    if (end - first == 2) {
      // The common tie of a pair, without a call.
      if (key[first + 1] < key[first]) {
        std::swap(key[first], key[first + 1]);
        std::swap(places[first], places[first + 1]);
      }
      return;
    }
    std::uint64_t lo = key[first], hi = key[first];
    for (index_t k = first + 1; k < end; ++k) {
      lo = std::min(lo, key[k]);
      hi = std::max(hi, key[k]);
    }
    sort_range(first, end, lo, hi - lo);
  }

  // Sorts keys_[first..end) (with their places), which lie in
  // low..low + spread. A tied run spans less than 2^shift, so each level
  // looks at lower bits and recursion ends within three levels.
  void sort_range(index_t first, index_t end, std::uint64_t low, std::uint64_t spread) {
    if (spread == 0) return;  // repeats of one value
    std::uint64_t* key = keys_.get() + first;
    std::uint32_t* places = places_.get() + first;
    const index_t size = end - first;
    if (size <= 24) return insertion_sort(key, places, size);
    const int digit_bits = digits_for(size);
    const int shift = std::max(0, bit_width(spread) - 2 * digit_bits);
    radix_sort(key, places, spare_keys_.get() + first, spare_places_.get() + first, size, low, shift, digit_bits);
    if (shift == 0) return;
    for (index_t run = 0; run < size;) {
      const std::uint64_t prefix = (key[run] - low) >> shift;
      index_t run_end = run + 1;
      while (run_end < size && (key[run_end] - low) >> shift == prefix) ++run_end;
      if (run_end - run > 1) {
        std::uint64_t lo = key[run], hi = key[run];
        for (index_t k = run + 1; k < run_end; ++k) {
          lo = std::min(lo, key[k]);
          hi = std::max(hi, key[k]);
        }
        sort_range(first + run, first + run_end, lo, hi - lo);
      }
      run = run_end;
    }
  }

  // Two stable counting passes, by the low and the high digit of
  // (key − low_key) >> shift.
  void radix_sort(std::uint64_t* key, std::uint32_t* places, std::uint64_t* spare_key, std::uint32_t* spare_place,
                  index_t size, std::uint64_t low_key, int shift, int digit_bits) {
    const int radix = 1 << digit_bits;
    const unsigned mask = unsigned(radix - 1);
    std::uint32_t* low = counts_.get();
    std::uint32_t* high = low + radix;
    std::fill(low, low + 2 * radix, 0u);
    for (index_t k = 0; k < size; ++k) {
      const std::uint64_t x = (key[k] - low_key) >> shift;
      ++low[unsigned(x) & mask];
      ++high[unsigned(x >> digit_bits) & mask];
    }
    starts(low, high, radix);
    for (index_t k = 0; k < size; ++k) {
      const std::uint32_t to = low[unsigned((key[k] - low_key) >> shift) & mask]++;
      spare_key[to] = key[k];
      spare_place[to] = places[k];
    }
    for (index_t k = 0; k < size; ++k) {
      const std::uint32_t to = high[unsigned((spare_key[k] - low_key) >> shift >> digit_bits) & mask]++;
      key[to] = spare_key[k];
      places[to] = spare_place[k];
    }
  }

  static void insertion_sort(std::uint64_t* key, std::uint32_t* places, index_t size) {
    for (index_t k = 1; k < size; ++k) {
      const std::uint64_t x = key[k];
      const std::uint32_t p = places[k];
      index_t m = k;
      for (; m > 0 && x < key[m - 1]; --m) {
        key[m] = key[m - 1];
        places[m] = places[m - 1];
      }
      key[m] = x;
      places[m] = p;
    }
  }

  int rows_ = 0, cols_ = 0;
  std::int64_t least_ = 0;
  std::unique_ptr<std::uint64_t[]> keys_, spare_keys_;
  std::unique_ptr<std::uint32_t[]> places_, spare_places_, prefixes_, spare_prefixes_, rank_;
  std::unique_ptr<std::uint16_t[]> row_of_, col_of_;
  std::unique_ptr<std::uint32_t[]> counts_;
};

// ---- the walk -------------------------------------------------------------------

// Counts of one kind in a vector of 32 bytes.
template <class Count>
struct Lanes;
template <>
struct Lanes<std::int32_t> {
  typedef i32x8 type;
  static constexpr int n = 8;
};
template <>
struct Lanes<std::uint16_t> {
  typedef u16x16 type;
  static constexpr int n = 16;
};
template <>
struct Lanes<std::uint8_t> {
  typedef u8x32 type;
  static constexpr int n = 32;
};

// Bins per group (one vector of fine counts of a column when they are
// bytes, two of the window's sums), and at most max_coarse_vectors vectors
// of coarse counts. Windows of at most binned_narrow_max_w hold at most 2^16 − 1
// elements and a column at most 255 in its window rows: coarse counts then
// fit 16 bits (64 groups) and a column's fine counts 8; larger windows
// count in 32 bits (32 groups) and 16.
constexpr int fine_bits = 5, fine_lanes = 1 << fine_bits, max_coarse_vectors = 4;
static_assert(index_t(binned_narrow_max_w) * binned_narrow_max_w < 1 << 16, "a window's counts fit 16 bits");
static_assert(index_t(binned_region_max) * binned_region_max / (fine_lanes * 8 * max_coarse_vectors) <= past_region,
              "a bin's ranks past the region are padded");

// Bins of 2^shift ranks, the fewest that leave at most `groups` groups for
// `capacity` ranks (and at least 16).
inline int groups_for(index_t capacity, int shift) { return int(((capacity - 1) >> (shift + fine_bits)) + 1); }

// The counts of every column of a region, and the window's fine counts per
// group with where they were summed.
class BinnedCounts {
 public:
  BinnedCounts(index_t capacity, int region_cols, bool narrow) : narrow_(narrow) {
    const int max_groups = max_coarse_vectors * (narrow ? 16 : 8);
    shift_ = 4;
    while (groups_for(capacity, shift_) > max_groups) ++shift_;
    groups_ = groups_for(capacity, shift_);
    coarse_vectors_ = (groups_ + (narrow ? 15 : 7)) / (narrow ? 16 : 8);
    const std::size_t coarse = std::size_t(region_cols) * std::size_t(coarse_vectors_) * 32,
                      fine = std::size_t(region_cols) * std::size_t(groups_) * fine_lanes * (narrow ? 1 : 2);
    if (narrow) {
      coarse16_.reset(new std::uint16_t[coarse / 2]);
      fine8_.reset(new std::uint8_t[fine]);
    } else {
      coarse32_.reset(new std::int32_t[coarse / 4]);
      fine16_.reset(new std::uint16_t[fine / 2]);
    }
    window_fine_.reset(new std::uint16_t[std::size_t(groups_) * fine_lanes]);
    summed_row_.reset(new int[std::size_t(groups_)]);
    summed_col_.reset(new int[std::size_t(groups_)]);
  }

  bool narrow() const { return narrow_; }
  int shift() const { return shift_; }
  int groups() const { return groups_; }
  int coarse_vectors() const { return coarse_vectors_; }
  std::int32_t* coarse(std::int32_t*) { return coarse32_.get(); }
  std::uint16_t* coarse(std::uint16_t*) { return coarse16_.get(); }
  std::uint16_t* fine(std::uint16_t*) { return fine16_.get(); }
  std::uint8_t* fine(std::uint8_t*) { return fine8_.get(); }
  std::uint16_t* window_fine(int g) { return window_fine_.get() + index_t(g) * fine_lanes; }
  int* summed_row() { return summed_row_.get(); }
  int* summed_col() { return summed_col_.get(); }

 private:
  bool narrow_;
  int shift_ = 0, groups_ = 0, coarse_vectors_ = 0;
  std::unique_ptr<std::int32_t[]> coarse32_;
  std::unique_ptr<std::uint16_t[]> coarse16_, fine16_;
  std::unique_ptr<std::uint8_t[]> fine8_;
  std::unique_ptr<std::uint16_t[]> window_fine_;
  std::unique_ptr<int[]> summed_row_, summed_col_;
};

// Sum of the lanes (small and not negative).
QUORVEL_LANE_INLINE int lane_sum(i32x8 x) {
  const u64x4 q = (u64x4)x;
  const u64x2 h = __builtin_shufflevector(q, q, 0, 1) + __builtin_shufflevector(q, q, 2, 3);
  const std::uint64_t s = h[0] + h[1];
  return int(std::uint32_t(s) + std::uint32_t(s >> 32));
}
QUORVEL_LANE_INLINE int lane_sum(u16x16 x) {
  const u64x4 q = (u64x4)x;
  const u64x2 h = __builtin_shufflevector(q, q, 0, 1) + __builtin_shufflevector(q, q, 2, 3);
  return int(((h[0] + h[1]) * 0x0001000100010001ULL) >> 48);
}

// The lane of the n-th lane set to 1 (counted from 0) among 16 lanes of 0
// or 1, without a branch: running counts of the lanes in the bytes of two
// words, by a multiplication each, and the lanes whose running count is at
// most n counted all at once.
QUORVEL_LANE_INLINE int nth_lane(u16x16 ones, int n) {
  const u8x32 b = (u8x32)ones;
  const u8x16 lanes = __builtin_shufflevector(b, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  const std::uint64_t low = halves[0], high = halves[1];
  constexpr std::uint64_t bytes = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const std::uint64_t low_through = low * bytes, high_through = high * bytes;
  const int low_count = int(low_through >> 56);
  const std::uint64_t low_at_most = ((std::uint64_t(n) * bytes | highs) - low_through) & highs;
  const int n_high = n - low_count;
  const std::uint64_t high_at_most =
      n_high < 0 ? 0 : ((std::uint64_t(n_high) * bytes | highs) - high_through) & highs;
  return __builtin_popcountll(low_at_most) + __builtin_popcountll(high_at_most);
}

// A column's fine counts of a group as the two vectors of 16 the window
// sums them in.
QUORVEL_LANE_INLINE void load_fine(const std::uint16_t* p, u16x16 (&x)[2]) {
  x[0] = load_vector<u16x16>(p);
  x[1] = load_vector<u16x16>(p + 16);
}
QUORVEL_LANE_INLINE void load_fine(const std::uint8_t* p, u16x16 (&x)[2]) {
  const u8x32 b = load_vector<u8x32>(p);
  x[0] = __builtin_convertvector(__builtin_shufflevector(b, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                 u16x16);
  x[1] = __builtin_convertvector(
      __builtin_shufflevector(b, b, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31), u16x16);
}

// Takes one rank out of a column's fine counts of its group (sign −1) or
// puts one in (+1): the lanes above its bin.
template <class Fine>
QUORVEL_LANE_INLINE void move_fine(Fine* group, unsigned bin, int sign) {
  typedef typename Lanes<Fine>::type V;
  constexpr int n = Lanes<Fine>::n;
  for (int v = 0; v < fine_lanes / n; ++v) {
    V start;
    for (int l = 0; l < n; ++l) start[l] = Fine(v * n + l);
    const V above = (V)(start > (V{} + Fine(bin)));
    const V x = load_vector<V>(group + v * n);
    store_vector(group + v * n, sign < 0 ? x + above : x - above);
  }
}

// Walks the windows of a tile of `rows` × `cols` outputs along rows, right
// on even rows and left on odd ones, calling emit(r, c, find) with the
// window's top-left input (r, c) of the region, where find(k) gives the rank,
// in the region, of the window's element of rank k. Coarse counts of type
// Coarse in CoarseVectors vectors, a column's fine counts of type Fine.
template <class Coarse, class Fine, int CoarseVectors, class Emit>
QUORVEL_LANE_INLINE void walk_binned(const BinnedRanks& ranks, BinnedCounts& counts, int w, int rows, int cols,
                                     Emit&& emit) {
  typedef typename Lanes<Coarse>::type CV;
  constexpr int per_vector = Lanes<Coarse>::n, coarse_lanes = per_vector * CoarseVectors;
  const int region_cols = cols + w - 1;
  const int shift = counts.shift(), group_shift = shift + fine_bits;
  const int groups = counts.groups();
  const index_t fine_stride = index_t(groups) * fine_lanes;
  Coarse* const coarse = counts.coarse(static_cast<Coarse*>(nullptr));
  Fine* const fine = counts.fine(static_cast<Fine*>(nullptr));
  const std::uint16_t *row_of = ranks.row_of(), *col_of = ranks.col_of();

  // The columns' counts over the first w rows: counts per group and bin,
  // then made cumulative.
  std::fill(coarse, coarse + region_cols * coarse_lanes, Coarse(0));
  std::fill(fine, fine + region_cols * fine_stride, Fine(0));
  for (int r = 0; r < w; ++r) {
    const std::uint32_t* rank = ranks.rank_row(r);
    for (int c = 0; c < region_cols; ++c) {
      ++coarse[c * coarse_lanes + (rank[c] >> group_shift)];
      ++fine[c * fine_stride + (rank[c] >> shift)];
    }
  }
  for (int c = 0; c < region_cols; ++c) {
    Coarse* coarse_c = coarse + c * coarse_lanes;
    Fine* fine_c = fine + c * fine_stride;
    Coarse below = 0;
    for (int g = 0; g < coarse_lanes; ++g) {
      const Coarse here = coarse_c[g];
      coarse_c[g] = below;
      below = Coarse(below + here);
    }
    for (int g = 0; g < groups; ++g) {
      Fine in_group = 0;
      Fine* f = fine_c + g * fine_lanes;
      for (int b = 0; b < fine_lanes; ++b) {
        const Fine here = f[b];
        f[b] = in_group;
        in_group = Fine(in_group + here);
      }
    }
  }

  CV coarse_start[CoarseVectors];
  for (int v = 0; v < CoarseVectors; ++v)
    for (int l = 0; l < per_vector; ++l) coarse_start[v][l] = Coarse(per_vector * v + l);

  CV window[CoarseVectors];
  for (int v = 0; v < CoarseVectors; ++v) window[v] = load_vector<CV>(coarse + per_vector * v);
  for (int c = 1; c < w; ++c)
    for (int v = 0; v < CoarseVectors; ++v) window[v] += load_vector<CV>(coarse + c * coarse_lanes + per_vector * v);
  // (and one more: the whole window, past the last group)
  Coarse stored[coarse_lanes + 1];
  stored[coarse_lanes] = Coarse(w * w);

  int* summed_row = counts.summed_row();
  int* summed_col = counts.summed_col();
  std::fill(summed_row, summed_row + groups, -1);
  std::fill(summed_col, summed_col + groups, 0);

  int c = 0, r = 0;
  // The window's fine counts for group g, brought to the window at (r, c):
  // from where they were last summed in this row when that is near, summed
  // again otherwise.
  auto fine_of = [&](int g) QUORVEL_LAMBDA_INLINE {
    std::uint16_t* sum = counts.window_fine(g);
    const Fine* first = fine + g * fine_lanes;
    u16x16 x[2], joining[2], leaving[2];
    const int from = summed_col[g];
    const int distance = from > c ? from - c : c - from;
    if (summed_row[g] == r && 2 * distance <= w) {
      x[0] = load_vector<u16x16>(sum);
      x[1] = load_vector<u16x16>(sum + 16);
      for (int s = from; s < c; ++s) {
        load_fine(first + (s + w) * fine_stride, joining);
        load_fine(first + s * fine_stride, leaving);
        for (int v = 0; v < 2; ++v) x[v] += joining[v] - leaving[v];
      }
      for (int s = from - 1; s >= c; --s) {
        load_fine(first + s * fine_stride, joining);
        load_fine(first + (s + w) * fine_stride, leaving);
        for (int v = 0; v < 2; ++v) x[v] += joining[v] - leaving[v];
      }
    } else {
      load_fine(first + c * fine_stride, x);
      for (int s = c + 1; s < c + w; ++s) {
        load_fine(first + s * fine_stride, joining);
        for (int v = 0; v < 2; ++v) x[v] += joining[v];
      }
      summed_row[g] = r;
    }
    summed_col[g] = c;
    store_vector(sum, x[0]);
    store_vector(sum + 16, x[1]);
    return sum;
  };
  auto find = [&](index_t k) QUORVEL_LAMBDA_INLINE {
    const CV wanted = CV{} + Coarse(k);
    CV at_most = {};
    for (int v = 0; v < CoarseVectors; ++v) at_most -= (CV)(window[v] <= wanted);
    // The groups whose counts lie at or below k are those up to the wanted one.
    const int g = lane_sum(at_most) - 1;
    const int skip = int(k - index_t(stored[g]));
    const std::uint16_t* sum = fine_of(g);
    const u16x16 wanted_fine = u16x16{} + std::uint16_t(skip);
    const u16x16 at_most_fine = -(u16x16)(load_vector<u16x16>(sum) <= wanted_fine) -
                                (u16x16)(load_vector<u16x16>(sum + 16) <= wanted_fine);
    const int b = lane_sum(at_most_fine) - 1;
    int left = skip - sum[b];
    // Members of the bin counted 64 ranks at a time (one sum of lanes per
    // 64), then the 16 holding it found from their four counts, and the
    // lane within those. Bins of 128 ranks and more are searched from the
    // end nearer the member: the bin's count is the next bin's count less
    // this one's (or the next group's).
    const u16x16 tops = u16x16{} + std::uint16_t(r), lefts = u16x16{} + std::uint16_t(c),
                 sizes = u16x16{} + std::uint16_t(w);
    u16x16 inside[4];
    auto members = [&](index_t from) QUORVEL_LAMBDA_INLINE {
      u16x16 all = {};
      _Pragma("GCC unroll 4") for (int i = 0; i < 4; ++i) {
        const u16x16 x = load_vector<u16x16>(row_of + from + 16 * i), y = load_vector<u16x16>(col_of + from + 16 * i);
        inside[i] = (u16x16)((x - tops) < sizes) & (u16x16)((y - lefts) < sizes) & 1;
        all += inside[i];
      }
      return lane_sum(all);
    };
    index_t m = (index_t(g) * fine_lanes + b) << shift;
    const int in_bin = (b + 1 < fine_lanes ? int(sum[b + 1]) : int(stored[g + 1]) - int(stored[g])) - int(sum[b]);
    if (shift >= 7 && 2 * left >= in_bin) {
      int above = in_bin - 1 - left;
      for (m += (index_t(1) << shift) - 64;; m -= 64) {
        const int count = members(m);
        if (count > above) {
          left = count - 1 - above;
          break;
        }
        above -= count;
      }
    } else {
      for (;; m += 64) {
        const int count = members(m);
        if (count > left) break;
        left -= count;
      }
    }
    const int c0 = lane_sum(inside[0]), c1 = c0 + lane_sum(inside[1]), c2 = c1 + lane_sum(inside[2]);
    const int quarter = (left >= c0) + (left >= c1) + (left >= c2);
    const int before = quarter == 0 ? 0 : quarter == 1 ? c0 : quarter == 2 ? c1 : c2;
    return m + 16 * quarter + nth_lane(inside[quarter], left - before);
  };

  for (r = 0; r < rows; ++r) {
    if (r > 0) {
      // Down a row: row r − 1 leaves, row r + w − 1 enters, in every column's
      // counts and, over the window's columns, in the window's.
      constexpr int ahead = 8;
      const std::uint32_t *leaving_row = ranks.rank_row(r - 1), *joining_row = ranks.rank_row(r + w - 1);
      for (int col = 0; col < region_cols; ++col) {
        if (col + ahead < region_cols) {
          // The fine counts a few columns on are scattered: fetched early.
          const Fine* next = fine + (col + ahead) * fine_stride;
          __builtin_prefetch(next + (leaving_row[col + ahead] >> group_shift) * fine_lanes, 1);
          __builtin_prefetch(next + (joining_row[col + ahead] >> group_shift) * fine_lanes, 1);
        }
        const std::uint32_t out = leaving_row[col], in = joining_row[col];
        Coarse* coarse_c = coarse + col * coarse_lanes;
        const Coarse out_at = Coarse(out >> group_shift), in_at = Coarse(in >> group_shift);
        const CV out_group = CV{} + out_at, in_group = CV{} + in_at;
        const bool inside = col >= c && col < c + w;
        for (int v = 0; v < CoarseVectors; ++v) {
          const CV delta = (CV)(coarse_start[v] > out_group) - (CV)(coarse_start[v] > in_group);
          store_vector(coarse_c + per_vector * v, load_vector<CV>(coarse_c + per_vector * v) + delta);
          if (inside) window[v] += delta;
        }
        move_fine(fine + col * fine_stride + (out >> group_shift) * fine_lanes, (out >> shift) & (fine_lanes - 1),
                  -1);
        move_fine(fine + col * fine_stride + (in >> group_shift) * fine_lanes, (in >> shift) & (fine_lanes - 1), 1);
      }
    }
    const bool right = r % 2 == 0;
    for (int step = 0; step < cols; ++step) {
      if (step > 0) {
        const int joining = right ? c + w : c - 1, leaving = right ? c : c + w - 1;
        for (int v = 0; v < CoarseVectors; ++v)
          window[v] += load_vector<CV>(coarse + joining * coarse_lanes + per_vector * v) -
                       load_vector<CV>(coarse + leaving * coarse_lanes + per_vector * v);
        c += right ? 1 : -1;
      }
      for (int v = 0; v < CoarseVectors; ++v) store_vector(stored + per_vector * v, window[v]);
      emit(r, c, find);
    }
  }
}

// Calls F(Coarse, Fine, vectors) for the counts' kinds and number.
#define QUORVEL_BINNED_COUNTS(F)                                  \
  if (counts.narrow()) switch (counts.coarse_vectors()) {         \
      case 1: F(std::uint16_t, std::uint8_t, 1); break;           \
      case 2: F(std::uint16_t, std::uint8_t, 2); break;           \
      case 3: F(std::uint16_t, std::uint8_t, 3); break;           \
      default: F(std::uint16_t, std::uint8_t, 4); break;          \
    }                                                             \
  else switch (counts.coarse_vectors()) {                         \
      case 1: F(std::int32_t, std::uint16_t, 1); break;           \
      case 2: F(std::int32_t, std::uint16_t, 2); break;           \
      case 3: F(std::int32_t, std::uint16_t, 3); break;           \
      default: F(std::int32_t, std::uint16_t, 4); break;          \
    }

// `out` and `centre` point at the output and input of the tile's first
// window centre; columns are `nrow` apart.
QUORVEL_AVX2_CLONES void order_binned_tile(const BinnedRanks& ranks, BinnedCounts& counts, int w, int rows,
                                           int cols, index_t rank, double* out, index_t nrow) {
#define QUORVEL_ORDER(C, F, n)                                                                              \
  walk_binned<C, F, n>(ranks, counts, w, rows, cols, [&](int r, int c, auto&& find) QUORVEL_LAMBDA_INLINE { \
    out[r + c * nrow] = ranks.value(find(rank));                                                            \
  })
  QUORVEL_BINNED_COUNTS(QUORVEL_ORDER)
#undef QUORVEL_ORDER
}

QUORVEL_AVX2_CLONES void snap_binned_tile(const BinnedRanks& ranks, BinnedCounts& counts, int w, int rows, int cols,
                                          index_t lo, index_t hi, const double* centre, double* out, index_t nrow) {
#define QUORVEL_SNAP(C, F, n)                                                                               \
  walk_binned<C, F, n>(ranks, counts, w, rows, cols, [&](int r, int c, auto&& find) QUORVEL_LAMBDA_INLINE { \
    const index_t at = r + c * nrow;                                                                        \
    out[at] = snap_to_nearer(centre[at], ranks.value(find(lo)), ranks.value(find(hi)));                     \
  })
  QUORVEL_BINNED_COUNTS(QUORVEL_SNAP)
#undef QUORVEL_SNAP
}

#undef QUORVEL_BINNED_COUNTS

}  // namespace

// Tiles of outputs about twice as wide as the window: their inputs then
// number about (3/2)² = 2.3 per output, and ranking them costs less than the
// walk. (Larger tiles cost more in the walk: more ranks per bin.)
int binned_tile_side(int w) { return std::min(std::max(64, 2 * w), binned_region_max - (w - 1)); }

void binned_tile_filter(MatrixView in, int w, index_t lo, index_t hi, bool snap, double* out) {
  const int h = (w - 1) / 2;
  const int out_rows = in.nrow - w + 1, out_cols = in.ncol - w + 1;
  if (out_rows < 1 || out_cols < 1) return;
  const int side = binned_tile_side(w);
  const int tile_rows = even_side(out_rows, side), tile_cols = even_side(out_cols, side);
  const index_t capacity = index_t(tile_rows + w - 1) * (tile_cols + w - 1);
  BinnedRanks ranks(capacity);
  BinnedCounts counts(capacity, tile_cols + w - 1, w <= binned_narrow_max_w);
  for (int left = 0; left < out_cols; left += tile_cols)
    for (int top = 0; top < out_rows; top += tile_rows) {
      poll_interrupt();
      const int rows = std::min(tile_rows, out_rows - top), cols = std::min(tile_cols, out_cols - left);
      ranks.load(in, top, left, rows + w - 1, cols + w - 1);
      const index_t first = index_t(top + h) + index_t(left + h) * in.nrow;
      if (snap)
        cloned(snap_binned_tile)(ranks, counts, w, rows, cols, lo, hi, in.data + first, out + first, in.nrow);
      else cloned(order_binned_tile)(ranks, counts, w, rows, cols, lo, out + first, in.nrow);
    }
}

}  // namespace quorvel
