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

typedef std::int32_t i32x8 __attribute__((vector_size(32)));
typedef std::uint16_t u16x16 __attribute__((vector_size(32)));
typedef std::uint64_t u64x4 __attribute__((vector_size(32)));
typedef std::uint64_t u64x2 __attribute__((vector_size(16)));
typedef std::uint8_t u8x32 __attribute__((vector_size(32)));
typedef std::uint8_t u8x16 __attribute__((vector_size(16)));

// ---- ranking ------------------------------------------------------------------

// Ranks a bin may hold past the region's: a region of at most 2^20 ranks
// has 1024 bins or more.
constexpr index_t past_region = 1024;

// The region's ranks, row-major (a step down reads two rows in order), and
// the row and column of every rank.
class BinnedRanks {
 public:
  explicit BinnedRanks(index_t capacity)
      : sorted_(capacity), rank_(new std::uint32_t[std::size_t(capacity)]),
        row_of_(new std::uint16_t[std::size_t(capacity + past_region)]),
        col_of_(new std::uint16_t[std::size_t(capacity + past_region)]) {}

  // Ranks the `rows` × `cols` inputs of `in` whose top left one is
  // (top, left), NaN read as +Inf.
  void load(MatrixView in, int top, int left, int rows, int cols) {
    cols_ = cols;
    const index_t size = index_t(rows) * cols;
    // Places as row | column << 16: no division to take them apart.
    sorted_.sort(in, top, left, rows, cols,
                 [](int r, int c) QUORVEL_LAMBDA_INLINE { return std::uint32_t(r) | std::uint32_t(c) << 16; },
                 [](index_t, std::uint32_t) {});
    const std::uint32_t* places = sorted_.places();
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
  double value(index_t rank) const { return sorted_.value(rank); }
  // Row and column, in the region, of the element of a rank.
  const std::uint16_t* row_of() const { return row_of_.get(); }
  const std::uint16_t* col_of() const { return col_of_.get(); }

 private:
  int cols_ = 0;
  RegionSort<std::uint32_t> sorted_;
  std::unique_ptr<std::uint32_t[]> rank_;
  std::unique_ptr<std::uint16_t[]> row_of_, col_of_;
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
  x[0] = load<u16x16>(p);
  x[1] = load<u16x16>(p + 16);
}
QUORVEL_LANE_INLINE void load_fine(const std::uint8_t* p, u16x16 (&x)[2]) {
  const u8x32 b = load<u8x32>(p);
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
    const V x = load<V>(group + v * n);
    store(group + v * n, sign < 0 ? x + above : x - above);
  }
}

// The window's coarse counts in CoarseVectors vectors, and as written out
// for find() (and one more: the whole window, past the last group): arrays
// of their own, as a store to an array may, for the compiler, change
// anything in the object that holds it (the walk's place and sizes would be
// read again after each).
template <class Coarse, int CoarseVectors>
struct WindowCoarse {
  typedef typename Lanes<Coarse>::type CV;
  static constexpr int lanes = Lanes<Coarse>::n * CoarseVectors;
  CV* sums;
  Coarse* stored;
};

// The counts of every column of a region over the window's rows, and the
// window walking over them: its coarse counts (the sums of its columns'),
// kept along its walk, and its fine counts of the groups asked for. Coarse
// counts of type Coarse in CoarseVectors vectors, a column's fine counts of
// type Fine.
template <class Coarse, class Fine, int CoarseVectors>
class BinnedWalk {
  typedef typename Lanes<Coarse>::type CV;
  static constexpr int per_vector = Lanes<Coarse>::n, coarse_lanes = per_vector * CoarseVectors;

 public:
  QUORVEL_LANE_INLINE BinnedWalk(const BinnedRanks& ranks, BinnedCounts& counts, int w, int region_cols,
                                 WindowCoarse<Coarse, CoarseVectors> window)
      : ranks_(ranks), counts_(counts), window_(window.sums), stored_(window.stored), w_(w), region_cols_(region_cols),
        shift_(counts.shift()),
        group_shift_(shift_ + fine_bits), groups_(counts.groups()), fine_stride_(index_t(groups_) * fine_lanes),
        coarse_(counts.coarse(static_cast<Coarse*>(nullptr))), fine_(counts.fine(static_cast<Fine*>(nullptr))),
        row_of_(ranks.row_of()), col_of_(ranks.col_of()), summed_row_(counts.summed_row()),
        summed_col_(counts.summed_col()) {
    for (int v = 0; v < CoarseVectors; ++v)
      for (int l = 0; l < per_vector; ++l) coarse_start_[v][l] = Coarse(per_vector * v + l);
  }

  // The columns' counts over the region's first w rows: counts per group and
  // bin, then made cumulative.
  QUORVEL_LANE_INLINE void count_first_rows() {
    std::fill(coarse_, coarse_ + region_cols_ * coarse_lanes, Coarse(0));
    std::fill(fine_, fine_ + region_cols_ * fine_stride_, Fine(0));
    for (int r = 0; r < w_; ++r) {
      const std::uint32_t* rank = ranks_.rank_row(r);
      for (int c = 0; c < region_cols_; ++c) {
        ++coarse_[c * coarse_lanes + (rank[c] >> group_shift_)];
        ++fine_[c * fine_stride_ + (rank[c] >> shift_)];
      }
    }
    for (int c = 0; c < region_cols_; ++c) {
      Coarse* coarse_c = coarse_ + c * coarse_lanes;
      Fine* fine_c = fine_ + c * fine_stride_;
      Coarse below = 0;
      for (int g = 0; g < coarse_lanes; ++g) {
        const Coarse here = coarse_c[g];
        coarse_c[g] = below;
        below = Coarse(below + here);
      }
      for (int g = 0; g < groups_; ++g) {
        Fine in_group = 0;
        Fine* f = fine_c + g * fine_lanes;
        for (int b = 0; b < fine_lanes; ++b) {
          const Fine here = f[b];
          f[b] = in_group;
          in_group = Fine(in_group + here);
        }
      }
    }
  }

  // The window at the region's top left: its coarse counts summed over its
  // columns, no fine counts summed yet.
  QUORVEL_LANE_INLINE void start_window() {
    for (int v = 0; v < CoarseVectors; ++v) window_[v] = load<CV>(coarse_ + per_vector * v);
    for (int c = 1; c < w_; ++c)
      for (int v = 0; v < CoarseVectors; ++v) window_[v] += load<CV>(coarse_ + c * coarse_lanes + per_vector * v);
    stored_[coarse_lanes] = Coarse(w_ * w_);
    std::fill(summed_row_, summed_row_ + groups_, -1);
    std::fill(summed_col_, summed_col_ + groups_, 0);
  }

  // Down a row: the window's top row leaves and the row below it enters, in
  // every column's counts and, over the window's columns, in the window's.
  QUORVEL_LANE_INLINE void move_down() {
    ++r_;
    constexpr int ahead = 8;
    const std::uint32_t *leaving_row = ranks_.rank_row(r_ - 1), *joining_row = ranks_.rank_row(r_ + w_ - 1);
    for (int col = 0; col < region_cols_; ++col) {
      if (col + ahead < region_cols_) {
        // The fine counts a few columns on are scattered: fetched early.
        const Fine* next = fine_ + (col + ahead) * fine_stride_;
        __builtin_prefetch(next + (leaving_row[col + ahead] >> group_shift_) * fine_lanes, 1);
        __builtin_prefetch(next + (joining_row[col + ahead] >> group_shift_) * fine_lanes, 1);
      }
      const std::uint32_t out = leaving_row[col], in = joining_row[col];
      Coarse* coarse_c = coarse_ + col * coarse_lanes;
      const Coarse out_at = Coarse(out >> group_shift_), in_at = Coarse(in >> group_shift_);
      const CV out_group = CV{} + out_at, in_group = CV{} + in_at;
      const bool inside = col >= c_ && col < c_ + w_;
      for (int v = 0; v < CoarseVectors; ++v) {
        const CV delta = (CV)(coarse_start_[v] > out_group) - (CV)(coarse_start_[v] > in_group);
        store(coarse_c + per_vector * v, load<CV>(coarse_c + per_vector * v) + delta);
        if (inside) window_[v] += delta;
      }
      move_fine(fine_ + col * fine_stride_ + (out >> group_shift_) * fine_lanes, (out >> shift_) & (fine_lanes - 1),
                -1);
      move_fine(fine_ + col * fine_stride_ + (in >> group_shift_) * fine_lanes, (in >> shift_) & (fine_lanes - 1), 1);
    }
  }

  // One column right or left along the row.
  QUORVEL_LANE_INLINE void step(bool right) {
    const int joining = right ? c_ + w_ : c_ - 1, leaving = right ? c_ : c_ + w_ - 1;
    for (int v = 0; v < CoarseVectors; ++v)
      window_[v] += load<CV>(coarse_ + joining * coarse_lanes + per_vector * v) -
                    load<CV>(coarse_ + leaving * coarse_lanes + per_vector * v);
    c_ += right ? 1 : -1;
  }

  // The window's coarse counts written out, for find() to read lanes of.
  QUORVEL_LANE_INLINE void store_counts() {
    for (int v = 0; v < CoarseVectors; ++v) store(stored_ + per_vector * v, window_[v]);
  }

  // The window's top-left input, (row(), col()) of the region.
  QUORVEL_LANE_INLINE int row() const { return r_; }
  QUORVEL_LANE_INLINE int col() const { return c_; }

  // The rank, in the region, of the window's element of rank k: its group,
  // its bin in the group, then the member of the bin.
  QUORVEL_LANE_INLINE index_t find(index_t k) {
    const CV wanted = CV{} + Coarse(k);
    CV at_most = {};
    for (int v = 0; v < CoarseVectors; ++v) at_most -= (CV)(window_[v] <= wanted);
    // The groups whose counts lie at or below k are those up to the wanted one.
    const int g = lane_sum(at_most) - 1;
    const int skip = int(k - index_t(stored_[g]));
    const std::uint16_t* sum = window_fine(g);
    const u16x16 wanted_fine = u16x16{} + std::uint16_t(skip);
    const u16x16 at_most_fine =
        -(u16x16)(load<u16x16>(sum) <= wanted_fine) - (u16x16)(load<u16x16>(sum + 16) <= wanted_fine);
    const int b = lane_sum(at_most_fine) - 1;
    const int in_bin = (b + 1 < fine_lanes ? int(sum[b + 1]) : int(stored_[g + 1]) - int(stored_[g])) - int(sum[b]);
    return bin_member((index_t(g) * fine_lanes + b) << shift_, in_bin, skip - sum[b]);
  }

 private:
  // The window's fine counts for group g, brought to the window at (r, c):
  // from where they were last summed in this row when that is near, summed
  // again otherwise.
  QUORVEL_LANE_INLINE const std::uint16_t* window_fine(int g) {
    std::uint16_t* sum = counts_.window_fine(g);
    const Fine* first = fine_ + g * fine_lanes;
    u16x16 x[2], joining[2], leaving[2];
    const int from = summed_col_[g];
    const int distance = from > c_ ? from - c_ : c_ - from;
    if (summed_row_[g] == r_ && 2 * distance <= w_) {
      x[0] = load<u16x16>(sum);
      x[1] = load<u16x16>(sum + 16);
      for (int s = from; s < c_; ++s) {
        load_fine(first + (s + w_) * fine_stride_, joining);
        load_fine(first + s * fine_stride_, leaving);
        for (int v = 0; v < 2; ++v) x[v] += joining[v] - leaving[v];
      }
      for (int s = from - 1; s >= c_; --s) {
        load_fine(first + s * fine_stride_, joining);
        load_fine(first + (s + w_) * fine_stride_, leaving);
        for (int v = 0; v < 2; ++v) x[v] += joining[v] - leaving[v];
      }
    } else {
      load_fine(first + c_ * fine_stride_, x);
      for (int s = c_ + 1; s < c_ + w_; ++s) {
        load_fine(first + s * fine_stride_, joining);
        for (int v = 0; v < 2; ++v) x[v] += joining[v];
      }
      summed_row_[g] = r_;
    }
    summed_col_[g] = c_;
    store(sum, x[0]);
    store(sum + 16, x[1]);
    return sum;
  }

  // The rank of the window's member of rank `left` among the `in_bin` of the
  // bin whose ranks start at `bin`. Members counted 64 ranks at a time (one
  // sum of lanes per 64), then the 16 holding it found from their four
  // counts, and the lane within those. Bins of 128 ranks and more are
  // searched from the end nearer the member: the bin's count is the next
  // bin's count less this one's (or the next group's).
  QUORVEL_LANE_INLINE index_t bin_member(index_t bin, int in_bin, int left) const {
    const u16x16 tops = u16x16{} + std::uint16_t(r_), lefts = u16x16{} + std::uint16_t(c_),
                 sizes = u16x16{} + std::uint16_t(w_);
    u16x16 inside[4];
    auto members = [&](index_t from) QUORVEL_LAMBDA_INLINE {
      u16x16 all = {};
      _Pragma("GCC unroll 4") for (int i = 0; i < 4; ++i) {
        const u16x16 x = load<u16x16>(row_of_ + from + 16 * i), y = load<u16x16>(col_of_ + from + 16 * i);
        inside[i] = (u16x16)((x - tops) < sizes) & (u16x16)((y - lefts) < sizes) & 1;
        all += inside[i];
      }
      return lane_sum(all);
    };
    index_t m = bin;
    if (shift_ >= 7 && 2 * left >= in_bin) {
      int above = in_bin - 1 - left;
      for (m += (index_t(1) << shift_) - 64;; m -= 64) {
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
  }

  const BinnedRanks& ranks_;
  BinnedCounts& counts_;
  CV* const window_;
  Coarse* const stored_;
  const int w_, region_cols_, shift_, group_shift_, groups_;
  const index_t fine_stride_;
  Coarse* const coarse_;
  Fine* const fine_;
  const std::uint16_t *const row_of_, *const col_of_;
  int* const summed_row_;
  int* const summed_col_;
  CV coarse_start_[CoarseVectors];
  int r_ = 0, c_ = 0;
};

// Walks the windows of a tile of `rows` × `cols` outputs along rows, right
// on even rows and left on odd ones, calling emit(r, c, find) with the
// window's top-left input (r, c) of the region, where find(k) gives the rank,
// in the region, of the window's element of rank k.
template <class Coarse, class Fine, int CoarseVectors, class Emit>
QUORVEL_LANE_INLINE void walk_binned(const BinnedRanks& ranks, BinnedCounts& counts, int w, int rows, int cols,
                                     Emit&& emit) {
  typedef WindowCoarse<Coarse, CoarseVectors> Window;
  typename Window::CV sums[CoarseVectors];
  Coarse stored[Window::lanes + 1];
  BinnedWalk<Coarse, Fine, CoarseVectors> window(ranks, counts, w, cols + w - 1, Window{sums, stored});
  window.count_first_rows();
  window.start_window();
  for (int r = 0; r < rows; ++r) {
    if (r > 0) window.move_down();
    const bool right = r % 2 == 0;
    for (int step = 0; step < cols; ++step) {
      if (step > 0) window.step(right);
      window.store_counts();
      emit(window.row(), window.col(), [&](index_t k) QUORVEL_LAMBDA_INLINE { return window.find(k); });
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
  const int out_rows = in.nrow - w + 1, out_cols = in.ncol - w + 1;
  if (out_rows < 1 || out_cols < 1) return;
  const int side = binned_tile_side(w);
  const int tile_rows = even_side(out_rows, side), tile_cols = even_side(out_cols, side);
  const index_t capacity = index_t(tile_rows + w - 1) * (tile_cols + w - 1);
  struct Scratch {
    BinnedRanks ranks;
    BinnedCounts counts;
  };
  const auto make_scratch = [&] {
    return Scratch{BinnedRanks(capacity), BinnedCounts(capacity, tile_cols + w - 1, w <= binned_narrow_max_w)};
  };
  for_each_tile(in, w, tile_rows, tile_cols, make_scratch, [&](Scratch& own, int top, int left, int rows, int cols,
                                                                index_t first) {
    BinnedRanks& ranks = own.ranks;
    BinnedCounts& counts = own.counts;
    ranks.load(in, top, left, rows + w - 1, cols + w - 1);
    if (snap) opaque_kernel(snap_binned_tile)(ranks, counts, w, rows, cols, lo, hi, in.data + first, out + first, in.nrow);
    else opaque_kernel(order_binned_tile)(ranks, counts, w, rows, cols, lo, out + first, in.nrow);
  });
}

}  // namespace quorvel
