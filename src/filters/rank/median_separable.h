// The separable medians of 9 × 9 and 11 × 11 windows, written once for every
// plan (filters/rank/median_separable_network.h) and built one window size per
// file (median9x9.cpp …), so that the large unrolled merges compile side by
// side: each column's w rows around a centre row are sorted once, aligned
// blocks of 2, 4, … neighbouring columns are merged once and shared by every
// window holding them, and a step of neighbouring windows merges what they
// all hold once, each half of them adding what it holds besides, down to
// single windows. Every merge keeps only the ranks that can still be the
// median.
#pragma once

#include "core/interrupt.h"
#include "core/lanes.h"
#include "filters/comparator_network.h"
#include "filters/rank/kernels.h"
#include "filters/rank/median_separable_network.h"
#include "filters/rank/nan_windows.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace quorvel {
namespace separable {

// to[k] = from[Index[k]], unrolled whatever the length, so that every index is
// a constant and the wires can stay in registers or fixed stack slots.
template <const auto& Index, class T, std::size_t... K>
QUORVEL_LANE_INLINE void gather(const T* from, T* to, std::index_sequence<K...>) {
  ((to[K] = from[Index[K]]), ...);
}

template <const auto& Index, class T>
QUORVEL_LANE_INLINE void gather(const T* from, T* to) {
  gather<Index>(from, to, std::make_index_sequence<std::size(Index)>());
}

// Kept ranks of a block over the band's rows, a vector of rows (group g) at a
// time: group g's N ranks lie side by side, so that a step streams through
// each.
template <int N, class T>
QUORVEL_LANE_INLINE void load_ranks(const double* block, int g, T* s) {
  const double* p = block + index_t(g) * N * width<T>;
#pragma GCC unroll 128
  for (int r = 0; r < N; ++r) s[r] = load<T>(p + r * width<T>);
}

template <int N, class T>
QUORVEL_LANE_INLINE void store_ranks(double* block, int g, const T* s) {
  double* p = block + index_t(g) * N * width<T>;
#pragma GCC unroll 128
  for (int r = 0; r < N; ++r) store(p + r * width<T>, s[r]);
}

// The blocks of every level in rings of slots: level l holds blocks of 2^l
// columns starting at columns ≡ origin (mod 2^l), enough of them for what a
// step reads and makes.
template <class Plan>
struct Ring {
  double* level[Plan::levels];
  index_t origin, rank_size;

  static constexpr int slots(int l) { return (Plan::window + 2 * Plan::windows) / (1 << l) + 2; }
  static index_t scratch_size(index_t rows) {
    index_t n = 0;
    for (int l = 0; l < Plan::levels; ++l) n += index_t(slots(l)) * Plan::ranks[l] * rows;
    return n;
  }
  Ring(double* scratch, index_t rows, index_t aligned) : origin(aligned), rank_size(rows) {
    for (int l = 0; l < Plan::levels; ++l) {
      level[l] = scratch;
      scratch += index_t(slots(l)) * Plan::ranks[l] * rank_size;
    }
  }
  // The block of level l starting at column c (aligned; c may lie before the
  // matrix while the ring is primed).
  double* block(int l, index_t c) const {
    const index_t n = slots(l), q = (c - origin) >> l;
    return level[l] + ((q % n) + n) % n * Plan::ranks[l] * rank_size;
  }
};

// A step: the windows centred on columns j .. j + windows − 1 (the first
// `stored` of them kept). It reads and sorts columns j + h .. j + h +
// windows − 1, makes the blocks of every level that end among them, and
// merges the blocks its windows hold. Fixed for the step, the same for every
// group of rows.
template <class Plan>
struct Step {
  static constexpr int windows = Plan::windows, levels = Plan::levels;
  const double* x[windows];                // the new columns
  double* column[windows];                 // their slots
  double* made[levels][windows];           // level l: windows / 2^l blocks
  const double* half[levels][windows][2];  // … each from two of level l − 1
  const double* used[Plan::uses::size];    // the blocks the merges read
  double* dst[windows];
  int stored;
};

template <class Plan, class T, const auto& Net>
QUORVEL_LANE_INLINE void sort_column(const double* x, index_t i, T* s, Reading<T>& reading, Network<Net>) {
  constexpr int w = Plan::window, h = (w - 1) / 2;
#pragma GCC unroll 32
  for (int r = 0; r < w; ++r) s[r] = load<T>(x + i - h + r);
  reading.nan.see(s[h]);
#pragma GCC unroll 32
  for (int r = 0; r < w; ++r) s[r] = min_of(s[r], reading.infinity);  // x < +Inf fails for NaN: +Inf
  run_network<Net>(s);
}

template <class Plan, int L, class T, const auto& Net, const auto& Order>
QUORVEL_LANE_INLINE void make_blocks(const Step<Plan>& s, int g, BlockMerge<Net, Order>) {
  constexpr int below = Plan::ranks[L - 1], ranks = Plan::ranks[L];
#pragma GCC unroll 16
  for (int b = 0; b < (Plan::windows >> L); ++b) {
    T v[2 * below], sorted[ranks];
    load_ranks<below>(s.half[L][b][0], g, v);
    load_ranks<below>(s.half[L][b][1], g, v + below);
    run_network<Net>(v);
    gather<Order>(v, sorted);
    store_ranks<ranks>(s.made[L][b], g, sorted);
  }
}

template <class Plan, class T, class... Merges, std::size_t... L>
QUORVEL_LANE_INLINE void make_levels(const Step<Plan>& s, int g, List<Merges...>, std::index_sequence<L...>) {
  (make_blocks<Plan, int(L) + 1, T>(s, g, Merges{}), ...);
}

template <class Plan, class T, class... Uses, std::size_t... U>
QUORVEL_LANE_INLINE void load_uses(const Step<Plan>& s, int g, T* v, List<Uses...>, std::index_sequence<U...>) {
  (load_ranks<Plan::ranks[Uses::level]>(s.used[U], g, v + Uses::at), ...);
}

template <class T, const auto& In, const auto& Net, const auto& Out, int Dest>
QUORVEL_LANE_INLINE void run_node(T* v, StepNode<In, Net, Out, Dest>) {
  T wires[std::size(In)];
  gather<In>(v, wires);
  run_network<Net>(wires);
  gather<Out>(wires, v + Dest);
}

template <class T, class... Nodes>
QUORVEL_LANE_INLINE void run_nodes(T* v, List<Nodes...>) {
  (run_node(v, Nodes{}), ...);
}

// One group of rows of a step; with Merge false the step only makes its
// columns and blocks (the ring primed before the first window).
template <class Plan, bool Merge, class T>
QUORVEL_LANE_INLINE void step_rows(const Step<Plan>& s, index_t i, int g, Reading<T>& reading) {
  constexpr int w = Plan::window;
#pragma GCC unroll 16
  for (int k = 0; k < Plan::windows; ++k) {
    T c[w];
    sort_column<Plan>(s.x[k], i, c, reading, typename Plan::column_sort{});
    store_ranks<w>(s.column[k], g, c);
  }
  make_levels<Plan, T>(s, g, typename Plan::block_merges{}, std::make_index_sequence<Plan::levels - 1>());
  if constexpr (Merge) {
    T v[Plan::step_size];
    load_uses<Plan>(s, g, v, typename Plan::uses{}, std::make_index_sequence<Plan::uses::size>());
    run_nodes(v, typename Plan::nodes{});
#pragma GCC unroll 16
    for (int k = 0; k < Plan::windows; ++k)
      if (k < s.stored) store(s.dst[k] + i, v[Plan::medians[k]]);
  }
}

template <class Plan, class... Uses>
void point_uses(const Ring<Plan>& ring, index_t j, const double** used, List<Uses...>) {
  int u = 0;
  ((used[u++] = ring.block(Uses::level, j + Uses::offset)), ...);
}

// Rows per band: as many as keep the ring within about 384 KB (the second
// level cache), at most 128 (at w = 9 bands of 128 rows measured faster than
// 64 and 256), in whole groups of eight lanes.
template <class Plan>
int band_rows() {
  const index_t per_row = Ring<Plan>::scratch_size(1) * index_t(sizeof(double));
  return int(std::clamp<index_t>(index_t(384 * 1024) / per_row / 8 * 8, 16, 128));
}

// Centre rows first .. end − 1 (at least a vector of them, at most
// band_rows) of every column of windows; the band's blocks are kept in
// `scratch`. Returns whether a centre row held NaN.
template <class Plan, class T>
QUORVEL_LANE_INLINE bool separable_band(MatrixView in, int first, int end, double* scratch, double* out, WorkPoll& poll,
                                        double infinity) {
  constexpr int w = Plan::window, h = (w - 1) / 2, windows = Plan::windows;
  const int nrow = in.nrow, ncol = in.ncol;
  const index_t rank_size = (band_rows<Plan>() + 7) / 8 * 8;
  const Ring<Plan> ring(scratch, rank_size, h + Plan::phase);
  auto column = [&](index_t c) { return in.data + std::clamp<index_t>(c, 0, ncol - 1) * nrow; };
  Reading<T> reading{NanWatch(), splat<T>(infinity)};
  const index_t step_work = index_t(end - first) * windows * w * w;
  // The first window is centred on column h; steps before it prime the ring
  // with the columns and blocks it reads (those before column 0 are never
  // read).
  const index_t first_step = h - (2 * h + windows - 1) / windows * windows;
  for (index_t j = first_step; j <= ncol - 1 - h; j += windows) {
    Step<Plan> s;
    for (int k = 0; k < windows; ++k) {
      s.x[k] = column(j + h + k);
      s.column[k] = ring.block(0, j + h + k);
    }
    for (int l = 1; l < Plan::levels; ++l) {
      // The blocks whose last column is among the new ones.
      const index_t size = index_t(1) << l, earliest = j + h - size + 1;
      const index_t start = earliest + ((ring.origin - earliest) % size + size) % size;
      for (int b = 0; b < (windows >> l); ++b) {
        const index_t c = start + b * size;
        s.made[l][b] = ring.block(l, c);
        s.half[l][b][0] = ring.block(l - 1, c);
        s.half[l][b][1] = ring.block(l - 1, c + size / 2);
      }
    }
    point_uses(ring, j, s.used, typename Plan::uses{});
    s.stored = int(std::clamp<index_t>(ncol - h - j, 0, windows));
    for (int k = 0; k < windows; ++k) s.dst[k] = out + std::clamp<index_t>(j + k, h, ncol - 1 - h) * nrow;
    if (j < h) {
      for_each_numbered_group(first, end, width<T>, [&](int i, int g) QUORVEL_LAMBDA_INLINE {
        step_rows<Plan, false, T>(s, i, g, reading);
      });
    } else {
      for_each_numbered_group(first, end, width<T>, [&](int i, int g) QUORVEL_LAMBDA_INLINE {
        step_rows<Plan, true, T>(s, i, g, reading);
      });
      poll.add(step_work);
    }
  }
  return reading.nan.seen();
}

// Bands of centre rows keep the ring within the caches.
template <class Plan>
bool by_bands(MatrixView in, double* out, BandKernel kernel) {
  const index_t rank_size = (band_rows<Plan>() + 7) / 8 * 8;
  std::vector<double> scratch(std::size_t(Ring<Plan>::scratch_size(rank_size)));
  return by_row_bands(in, (Plan::window - 1) / 2, band_rows<Plan>(), scratch.data(), out, kernel);
}

// A window size's kernels, for the dispatcher in median_separable.cpp.
struct Kernels {
  bool (*run)(MatrixView, double*, BandKernel);
  BandKernel four, eight;
};

Kernels median9_kernels();
Kernels median11_kernels();

}  // namespace separable
}  // namespace quorvel
