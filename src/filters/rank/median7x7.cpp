// 7 × 7 medians from sorted window columns: a column's seven rows around each
// centre row are sorted once, two neighbouring columns are merged once into a
// sorted pair, and four neighbouring windows merge the two pairs they share
// once, two of them the pair they share besides, before each adds its own
// column (filters/rank/median7x7_network.h).
#include "core/interrupt.h"
#include "core/lanes.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"
#include "filters/rank/median7x7_network.h"
#include "filters/rank/nan_windows.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace quorvel {

namespace {

// The small loops below are unrolled so that the wire arrays live in
// registers (or plain spill slots) rather than going through memory with
// partial stores that the wide loads cannot forward from.

// Sorted values of a column (N = 7) or of a merged pair of columns (N = 14)
// over the band's rows, a group of rows (a vector) at a time: group g's
// ranks 0 .. N − 1 lie side by side, so that a step streams through each.
template <int N>
struct Ranked {
  double* base;
};

template <int N, class T>
QUORVEL_LANE_INLINE void load_ranks(const Ranked<N>& c, int g, T* s) {
  const double* p = c.base + index_t(g) * N * width<T>;
#pragma GCC unroll 16
  for (int r = 0; r < N; ++r) s[r] = load<T>(p + r * width<T>);
}

template <int N, class T>
QUORVEL_LANE_INLINE void store_ranks(const Ranked<N>& c, int g, const T* s) {
  double* p = c.base + index_t(g) * N * width<T>;
#pragma GCC unroll 16
  for (int r = 0; r < N; ++r) store(p + r * width<T>, s[r]);
}

// Rows i − 3 .. i + 3 of column x, NaN read as +Inf, sorted into s[0..6];
// row i is watched for NaN.
template <class T>
QUORVEL_LANE_INLINE void sort_rows(const double* x, index_t i, T* s, Reading<T>& reading) {
#pragma GCC unroll 8
  for (int r = 0; r < 7; ++r) s[r] = load<T>(x + i - 3 + r);
  reading.nan.see(s[3]);
#pragma GCC unroll 8
  for (int r = 0; r < 7; ++r) s[r] = min_of(s[r], reading.infinity);  // x < +Inf fails for NaN: +Inf
  run_network<median7::column_sort>(s);
}

// Two sorted columns into one sorted pair p[0..13].
template <class T>
QUORVEL_LANE_INLINE void merge_pair(const T* a, const T* b, T* p) {
  T v[14];
#pragma GCC unroll 8
  for (int r = 0; r < 7; ++r) v[r] = a[r], v[7 + r] = b[r];
  run_network<median7::pair_merge>(v);
#pragma GCC unroll 16
  for (int r = 0; r < 14; ++r) p[r] = v[median7::pair_order[r]];
}

// Ranks 3..24 of the two pairs four windows share.
template <class T>
QUORVEL_LANE_INLINE void four_window_ranks(const T* p, const T* q, T* ranks) {
  T v[28];
#pragma GCC unroll 16
  for (int r = 0; r < 14; ++r) v[r] = p[r], v[14 + r] = q[r];
  run_network<median7::four_merge>(v);
#pragma GCC unroll 24
  for (int r = 0; r < 22; ++r) ranks[r] = v[median7::four_ranks[r]];
}

// Ranks 17..24 of the six columns two windows share: those 22 and a pair.
template <class T>
QUORVEL_LANE_INLINE void two_window_ranks(const T* four, const T* p, T* ranks) {
  T v[36];
#pragma GCC unroll 24
  for (int r = 0; r < 22; ++r) v[r] = four[r];
#pragma GCC unroll 16
  for (int r = 0; r < 14; ++r) v[22 + r] = p[r];
  run_network<median7::two_merge>(v);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) ranks[r] = v[median7::two_ranks[r]];
}

template <class T>
QUORVEL_LANE_INLINE T window_median(const T* two, const T* own) {
  T v[15];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) v[r] = two[r];
#pragma GCC unroll 8
  for (int r = 0; r < 7; ++r) v[8 + r] = own[r];
  run_network<median7::final_merge>(v);
  return v[median7::final_median];
}

// Sorted columns c live in slot c % column_slots, sorted pairs (c, c + 1),
// c odd, in slot (c − 1) / 2 % pair_slots: a step needs columns j − 3 .. j + 6
// and pairs j − 2 .. j + 4.
constexpr int column_slots = 10, pair_slots = 4;
// Centre rows per band (64 to 256 measured alike, whole columns slower: the
// ring then leaves the caches); each rank of a slot has room for rank_size
// values, whole groups of eight lanes.
constexpr int band_rows = 128;
constexpr int scratch_ranks = 7 * column_slots + 14 * pair_slots;
constexpr index_t rank_size = (band_rows + 7) / 8 * 8;

struct Ring {
  Ranked<7> column[column_slots];
  Ranked<14> pair[pair_slots];
  explicit Ring(double* scratch) {
    for (int c = 0; c < column_slots; ++c) column[c].base = scratch + 7 * c * rank_size;
    for (int p = 0; p < pair_slots; ++p) pair[p].base = scratch + (7 * column_slots + 14 * p) * rank_size;
  }
  const Ranked<7>& col(index_t c) const { return column[c % column_slots]; }
  const Ranked<14>& pair_at(index_t c) const { return pair[(c - 1) / 2 % pair_slots]; }
};

// One step: the windows centred on columns j .. j + 3 (the first `windows` of
// them stored), j ≡ 3 (mod 4). Columns j + 3 .. j + 6 are read (the last
// column standing in for those past it, which no stored window holds) and
// sorted, pairs j + 2 and j + 4 merged; the rest comes from the ring.
struct Step {
  const double* x[4];                    // columns j + 3 .. j + 6
  const Ranked<7>* col_j2;               // column j + 2
  const Ranked<7>* own[2];               // columns j − 3, j − 1
  const Ranked<7>* keep[3];              // slots of columns j + 3, j + 5, j + 6
  const Ranked<14>* pair_old[2];         // pairs j − 2, j
  const Ranked<14>* pair_new[2];         // slots of pairs j + 2, j + 4
  double* dst[4];                        // output columns j .. j + 3
  int windows;
};

// In an order that uses each value soon after it is made: few registers
// are spilled beyond the 22 values all four windows use.
template <class T>
QUORVEL_LANE_INLINE void four_windows(const Step& s, index_t i, int at, Reading<T>& reading) {
  // The two pairs all four windows share.
  T four[22];
  {
    T c2[7], c3[7], p[14], p2[14];
    sort_rows(s.x[0], i, c3, reading);
    store_ranks(*s.keep[0], at, c3);
    load_ranks(*s.col_j2, at, c2);
    merge_pair(c2, c3, p2);
    store_ranks(*s.pair_new[0], at, p2);
    load_ranks(*s.pair_old[1], at, p);
    four_window_ranks(p, p2, four);
  }
  // Windows j and j + 1 add pair j − 2, and columns j − 3 and j + 4.
  T two[8], c4[7];
  {
    T p[14], own[7];
    load_ranks(*s.pair_old[0], at, p);
    two_window_ranks(four, p, two);
    load_ranks(*s.own[0], at, own);
    store(s.dst[0] + i, window_median(two, own));
  }
  sort_rows(s.x[1], i, c4, reading);
  if (s.windows > 1) store(s.dst[1] + i, window_median(two, c4));
  // Windows j + 2 and j + 3 add pair j + 4, and columns j − 1 and j + 6.
  {
    T c5[7], p4[14];
    sort_rows(s.x[2], i, c5, reading);
    store_ranks(*s.keep[1], at, c5);
    merge_pair(c4, c5, p4);
    store_ranks(*s.pair_new[1], at, p4);
    two_window_ranks(four, p4, two);
  }
  if (s.windows > 2) {
    T own[7];
    load_ranks(*s.own[1], at, own);
    store(s.dst[2] + i, window_median(two, own));
  }
  T c6[7];
  sort_rows(s.x[3], i, c6, reading);
  store_ranks(*s.keep[2], at, c6);
  if (s.windows > 3) store(s.dst[3] + i, window_median(two, c6));
}

// Centre rows first .. end − 1 (at least a vector of them, at most
// band_rows) of every column of windows; the rows of the band are sorted
// into `scratch` (scratch_ranks × rank_size values). Returns whether a centre
// row held NaN.
template <class T>
QUORVEL_LANE_INLINE bool median7x7_band(MatrixView in, int first, int end, double* scratch, double* out,
                                        WorkPoll& poll, double infinity) {
  const int nrow = in.nrow, ncol = in.ncol;
  const Ring ring(scratch);
  auto column = [&](index_t c) { return in.data + std::min<index_t>(c, ncol - 1) * nrow; };
  Reading<T> reading{NanWatch(), splat<T>(infinity)};
  // Columns 0 .. 5 and pairs 1, 3: what the first step takes from the ring.
  for_each_numbered_group(first, end, width<T>, [&](int i, int at) QUORVEL_LAMBDA_INLINE {
    T c[2][7], p[14];
#pragma GCC unroll 4
    for (int k = 0; k < 3; ++k) {
      sort_rows(column(2 * k), i, c[0], reading);
      sort_rows(column(2 * k + 1), i, c[1], reading);
      store_ranks(ring.col(2 * k), at, c[0]);
      store_ranks(ring.col(2 * k + 1), at, c[1]);
      if (k == 0) continue;
      T before[7];
      load_ranks(ring.col(2 * k - 1), at, before);
      merge_pair(before, c[0], p);
      store_ranks(ring.pair_at(2 * k - 1), at, p);
    }
  });
  const index_t step_work = index_t(end - first) * 4 * 49;
  // (j in index_t: the columns a step reads lie up to j + 6, past INT_MAX
  // for the last steps of a matrix that wide)
  for (index_t j = 3; j <= ncol - 4; j += 4) {
    Step s;
    for (int k = 0; k < 4; ++k) s.x[k] = column(j + 3 + k);
    s.col_j2 = &ring.col(j + 2);
    s.own[0] = &ring.col(j - 3);
    s.own[1] = &ring.col(j - 1);
    s.keep[0] = &ring.col(j + 3);
    s.keep[1] = &ring.col(j + 5);
    s.keep[2] = &ring.col(j + 6);
    s.pair_old[0] = &ring.pair_at(j - 2);
    s.pair_old[1] = &ring.pair_at(j);
    s.pair_new[0] = &ring.pair_at(j + 2);
    s.pair_new[1] = &ring.pair_at(j + 4);
    s.windows = int(std::min<index_t>(4, ncol - 3 - j));
    for (int k = 0; k < 4; ++k) s.dst[k] = out + std::min<index_t>(j + k, ncol - 4) * nrow;
    for_each_numbered_group(first, end, width<T>,
                            [&](int i, int g) QUORVEL_LAMBDA_INLINE { four_windows<T>(s, i, g, reading); });
    poll.add(step_work);
  }
  return reading.nan.seen();
}

QUORVEL_AVX2_CLONES bool median7x7_four_lanes(MatrixView in, int first, int end, double* scratch, double* out,
                                              WorkPoll& poll, double infinity) {
  return median7x7_band<v4d>(in, first, end, scratch, out, poll, infinity);
}

QUORVEL_AVX512_TARGET bool median7x7_eight_lanes(MatrixView in, int first, int end, double* scratch, double* out,
                                                 WorkPoll& poll, double infinity) {
  return median7x7_band<v8d>(in, first, end, scratch, out, poll, infinity);
}

// Bands of centre rows keep the ring's scratch within the caches.
bool median7x7_by_bands(MatrixView in, double* out, BandKernel kernel) {
  std::vector<double> scratch(std::size_t(scratch_ranks * rank_size));
  return by_row_bands(in, 3, band_rows, scratch.data(), out, kernel);
}

}  // namespace

bool median7x7_filter(MatrixView in, double* out) {
  static const bool eight_lanes = cpu_has_avx512();
  if (eight_lanes && in.nrow - 6 >= 8) return median7x7_by_bands(in, out, opaque_kernel(median7x7_eight_lanes));
  return median7x7_filter_four_lanes(in, out);
}

bool median7x7_filter_four_lanes(MatrixView in, double* out) {
  // Columns shorter than four centre rows take the general network.
  if (in.nrow - 6 >= width<v4d>) return median7x7_by_bands(in, out, opaque_kernel(median7x7_four_lanes));
  pruned_network_filter(in, 7, 24, 24, false, out);
  return holds_nan(in);
}

}  // namespace quorvel
