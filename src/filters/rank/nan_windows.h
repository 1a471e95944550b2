// Windows holding NaN or NA. The rank kernels read every NaN as one more key
// after +Inf (a NaN becomes +Inf as it is loaded), so the k-th smallest of a
// window with c NaN is the kernel's value while k < w² − c and missing
// otherwise: a running NaN count per window tells which, and those windows
// are marked here afterwards. No window is ever sorted again.
#pragma once

#include "core/lanes.h"
#include "core/matrix_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvel {

// True when some element of the matrix is NaN or NA.
bool holds_nan(MatrixView in);

// R's NA: what a window whose statistic falls among its missing values gives
// (NaN and NA are one key, so either is right; NA says "missing" in R).
inline double missing_value() {
  const std::uint64_t bits = 0x7FF00000000007A2ULL;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// A NaN read as the key after every number: +Inf, with which it ties
// harmlessly (the count of NaN decides the windows where that matters).
QUORVEL_LANE_INLINE double nan_as_infinity(double x) { return x == x ? x : std::numeric_limits<double>::infinity(); }
QUORVEL_LANE_INLINE v4d nan_as_infinity(v4d x) {
  const double inf = std::numeric_limits<double>::infinity();
  return min_of(x, v4d{inf, inf, inf, inf});  // x < Inf fails for NaN: Inf
}
QUORVEL_LANE_INLINE v8d nan_as_infinity(v8d x) {
  const double inf = std::numeric_limits<double>::infinity();
  return min_of(x, v8d{inf, inf, inf, inf, inf, inf, inf, inf});
}

// NaN seen among the input values read so far. Kernels that read every input
// value anyway note NaN there, which spares a separate pass over the input.
struct NanWatch {
  v4l lanes = {0, 0, 0, 0};
  bool scalar = false;
  QUORVEL_LANE_INLINE void see(v4d x) { lanes |= (x != x); }
  QUORVEL_LANE_INLINE void see(double x) { scalar |= x != x; }
  QUORVEL_LANE_INLINE void see(v8d x) {
    v4d halves[2];
    std::memcpy(halves, &x, sizeof x);
    see(halves[0]);
    see(halves[1]);
  }
  QUORVEL_LANE_INLINE bool seen() const { return scalar || (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0; }
};

// What a network kernel's column sorts share: the NaN seen, and +Inf in
// every lane, which the kernel receives as an argument: a minimum with a +Inf
// known at compile time becomes a compare and a blend, one with a register a
// single minimum (x < +Inf fails for NaN: +Inf).
template <class T>
struct Reading {
  NanWatch nan;
  T infinity;
};

// The start of the first block of nan_block values (the last one may be
// shorter) at or after `from` (a block start) that holds NaN, or n: blocks
// are tested branch-free, so a run of numbers costs one pass at memory speed.
constexpr int nan_block = 64;
int next_nan_block(const double* x, int n, int from);

// Which blocks of nan_block rows of each column hold NaN or NA. A kernel that
// reads every value notes them on the way (in_nan_blocks), or scan() reads
// the matrix once; finding the NaN again then reads only those blocks, not
// the whole matrix a second time.
class NanBlocks {
 public:
  explicit NanBlocks(MatrixView in)
      : per_column_((in.nrow + nan_block - 1) / nan_block), flags_(std::size_t(in.ncol) * per_column_, 0) {}

  void scan(MatrixView in);
  void note(int column, int row) {
    flags_[std::size_t(column) * per_column_ + std::size_t(row / nan_block)] = 1;
    any_ = true;
  }
  bool any() const { return any_; }
  const std::uint8_t* column(int c) const { return flags_.data() + std::size_t(c) * per_column_; }

 private:
  std::size_t per_column_;
  std::vector<std::uint8_t> flags_;
  bool any_ = false;
};

// Calls run(first, end, watch) over rows [0, n) of one column of a band that
// starts at row `top` (a multiple of nan_block), a block at a time, and notes
// the blocks where the watch saw NaN.
template <class Run>
QUORVEL_LANE_INLINE void in_nan_blocks(index_t n, int top, int column, NanBlocks& blocks, Run&& run) {
  for (index_t first = 0; first < n; first += nan_block) {
    NanWatch nan;
    run(first, std::min(n, first + nan_block), nan);
    if (nan.seen()) blocks.note(column, top + int(first));
  }
}

// Calls f(i) for every i < n with x[i] NaN, in order: x is column `c` of the
// matrix whose NaN blocks are `blocks`.
template <class F>
void for_each_nan_row(const double* x, int n, const std::uint8_t* blocks, F&& f) {
  // (first in index_t: the next block's start may pass INT_MAX)
  for (index_t b = 0, first = 0; first < n; ++b, first += nan_block) {
    if (!blocks[b]) continue;
    const int end = int(std::min<index_t>(n, first + nan_block));
    for (int r = int(first); r < end; ++r)
      if (x[r] != x[r]) f(r);
  }
}

// Calls f(i, j) for every NaN element (row i, column j), column by column.
template <class F>
void for_each_nan(MatrixView in, const NanBlocks& blocks, F&& f) {
  if (!blocks.any()) return;
  for (int j = 0; j < in.ncol; ++j)
    for_each_nan_row(in.data + index_t(j) * in.nrow, in.nrow, blocks.column(j), [&](int i) { f(i, j); });
}

// Calls f(idx) for every interior pixel whose w × w window holds at least
// `need` (≥ 1) NaN or NA, in column-major order, the NaN found through
// `blocks`. Scratch: nrow counters and w column counts. Blocks without NaN
// are not read; a column of windows whose columns hold fewer than `need` NaN
// in all is skipped.
template <class F>
void for_each_nan_window(MatrixView in, int w, index_t need, const NanBlocks& blocks, F&& f);

// The same, the blocks found by a scan first.
template <class F>
void for_each_nan_window(MatrixView in, int w, index_t need, F&& f) {
  NanBlocks blocks(in);
  blocks.scan(in);
  for_each_nan_window(in, w, need, blocks, f);
}

template <class F>
void for_each_nan_window(MatrixView in, int w, F&& f) {
  for_each_nan_window(in, w, 1, f);
}

template <class F>
void for_each_nan_window(MatrixView in, int w, index_t need, const NanBlocks& blocks, F&& f) {
  if (!blocks.any()) return;
  const int h = (w - 1) / 2, nrow = in.nrow;
  // per_row[i]: NaN count of row i over the window's columns. The NaN rows of
  // the window's columns are kept (ring slot c % w) for taking them out
  // again, up to a share of nrow + w² in all; a column with more is read
  // again instead.
  std::vector<int> per_row(std::size_t(nrow), 0);
  struct Slot {
    std::vector<int> rows;
    index_t count = 0;
    bool kept = true;
  };
  std::vector<Slot> slots(static_cast<std::size_t>(w));
  const std::size_t share = std::size_t(nrow) / std::size_t(w) + std::size_t(w) + 1;
  index_t total = 0;
  auto column = [&](int c) { return in.data + index_t(c) * nrow; };
  auto add_column = [&](int c) {
    Slot& slot = slots[std::size_t(c % w)];
    slot.rows.clear();
    slot.count = 0;
    slot.kept = true;
    for_each_nan_row(column(c), nrow, blocks.column(c), [&](int i) {
      ++per_row[std::size_t(i)];
      ++slot.count;
      if (slot.rows.size() < share) slot.rows.push_back(i);
      else slot.kept = false;
    });
    total += slot.count;
  };
  auto remove_column = [&](int c) {
    Slot& slot = slots[std::size_t(c % w)];
    if (slot.count == 0) return;
    total -= slot.count;
    if (slot.kept)
      for (int i : slot.rows) --per_row[std::size_t(i)];
    else
      for_each_nan_row(column(c), nrow, blocks.column(c), [&](int i) { --per_row[std::size_t(i)]; });
    slot.count = 0;
  };
  // Output rows a..b (inclusive) of column j, by a running count.
  auto scan = [&](int j, int a, int b) {
    index_t count = 0;
    for (int i = a - h; i < a + h; ++i) count += per_row[std::size_t(i)];
    const index_t base = index_t(j) * nrow;
    for (int i = a; i <= b; ++i) {
      count += per_row[std::size_t(i + h)];
      if (count >= need) f(base + i);
      count -= per_row[std::size_t(i - h)];
    }
  };
  std::vector<int> near;  // NaN rows of the window's columns, when few
  for (int c = 0; c < w - 1; ++c) add_column(c);
  for (int j = h; j < in.ncol - h; ++j) {
    add_column(j + h);
    if (total >= need) {
      // Few NaN: only rows within h of one can centre a window that counts.
      bool few = total * 4 * w < nrow;
      near.clear();
      for (const Slot& slot : slots) {
        few = few && slot.kept;
        if (few && slot.count > 0) near.insert(near.end(), slot.rows.begin(), slot.rows.end());
      }
      if (!few) {
        scan(j, h, nrow - 1 - h);
      } else {
        std::sort(near.begin(), near.end());
        std::size_t n = 0;
        // (runs in index_t: a NaN row plus h may pass INT_MAX)
        while (n < near.size()) {
          const int a = std::max(h, near[n] - h);
          index_t b = index_t(near[n]) + h;
          while (++n < near.size() && near[n] - h <= b + 1) b = index_t(near[n]) + h;
          b = std::min<index_t>(b, nrow - 1 - h);
          if (a <= b) scan(j, a, int(b));
        }
      }
    }
    remove_column(j - h);
  }
}

}  // namespace quorvel
