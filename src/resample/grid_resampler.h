// Evaluation of an interpolation kernel on a regular grid whose positions may
// each be displaced: the loop behind the spline and bicubic scalers.
#pragma once

#include "core/blocks.h"
#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/threads.h"
#include "resample/jitter.h"
#include "resample/taps.h"

#include <algorithm>
#include <vector>

namespace quorvel {

// Values stored where a position falls outside the source, when a range test
// applies.
inline constexpr double fill_value = 255.0;

namespace grid_detail {

// Output columns evaluated side by side when none of their positions moved.
inline constexpr int group = 4;

// lines[q · group + g] = Σ_i weight_i · src(q, index_i) over the column taps of
// output column g, ascending i from 0.0: the inner sums of every element of
// that column, for every source row q.
template <int N>
QUORVEL_AVX2_CLONES void column_sums(MatrixView src, const AxisTaps<N>* taps, int count, double* lines) {
  for (int g = 0; g < count; ++g) {
    const double* c[N];
    double w[N];
#pragma GCC unroll 10
    for (int i = 0; i < N; ++i) {
      c[i] = src.data + index_t(taps[g].index[i]) * src.nrow;
      w[i] = taps[g].weight[i];
    }
    double* line = lines + g;
    for (int q = 0; q < src.nrow; ++q) {
      double s = 0.0;
#pragma GCC unroll 10
      for (int i = 0; i < N; ++i) s += w[i] * c[i][q];
      line[index_t(q) * group] = s;
    }
  }
}

// out(b, g) = Σ_j weight_j(b) · lines(index_j(b), g), ascending j from 0.0,
// for `group` adjacent output columns at once (column g at out + g · stride):
// the outer sums of their elements, for a block of `count` rows.
template <int N>
QUORVEL_AVX2_CLONES void row_sums(const double* lines, const AxisTaps<N>* row_taps, int count, double* out,
                                  index_t stride) {
  for (int b = 0; b < count; ++b) {
    const AxisTaps<N>& yt = row_taps[b];
    double acc[group] = {0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 10
    for (int j = 0; j < N; ++j) {
      const double w = yt.weight[j];
      const double* l = lines + index_t(yt.index[j]) * group;
      for (int g = 0; g < group; ++g) acc[g] += w * l[g];
    }
    for (int g = 0; g < group; ++g) out[b + index_t(g) * stride] = acc[g];
  }
}

// Output rows handled at a time: the displacements drawn, and the row taps
// where they are not kept for the whole grid.
inline constexpr int block_rows = 2048;

}  // namespace grid_detail

// The scratch resample_grid keeps beside a result of out_rows × out_cols
// from a source of src_rows rows, with row taps of `tap_bytes` for a kernel
// of `taps` taps: within `budget_bytes`, or (when negative) scratch_budget of
// the result. Sizes in elements, for vectors.
struct GridScratch {
  int block;                // output rows handled at a time
  bool row_table;           // the row taps of the whole grid, else of a block
  std::size_t row_taps;     // entries of the row-tap table
  bool lines;               // columns that do not move are summed through lines
  std::size_t line_values;  // doubles of those lines
};
inline GridScratch grid_scratch(int out_rows, int out_cols, int src_rows, int taps, index_t tap_bytes,
                                bool range_test, std::int64_t budget_bytes) {
  using namespace grid_detail;
  const index_t budget =
      budget_bytes >= 0 ? budget_bytes : scratch_budget(bytes_of<double>(element_count(out_rows, out_cols)));
  GridScratch s;
  s.block = std::min(out_rows, block_rows);
  s.row_table = out_rows <= block_rows || index_t(out_rows) * tap_bytes <= budget;
  s.row_taps = std::size_t(s.row_table ? out_rows : s.block);
  // Column sums pay off once enough output rows reuse each source row.
  s.lines = !range_test && index_t(out_rows) * (taps - 1) >= src_rows &&
            bytes_of<double>(index_t(group) * src_rows) <= budget;
  s.line_values = s.lines ? std::size_t(group) * std::size_t(src_rows) : 0;
  return s;
}

namespace grid_detail {

// Every column moves and its displacements come from R's generator: they are
// drawn on the calling thread, in element order, a block ahead of the pool's
// evaluation. Each element gets the taps and sums it gets on one thread.
template <class Kernel, class Jitter, class Inside>
void resample_drawn(MatrixView src, GridAxis cols, GridAxis rows, Inside&& inside, const Jitter& jitter,
                    const std::vector<AxisTaps<Kernel::taps>>& row_table, double* out) {
  constexpr int N = Kernel::taps;
  const int out_rows = rows.count;
  const index_t total = index_t(out_rows) * cols.count;
  const auto draw = [&](index_t first, index_t n, Displacements& d) {
    for (index_t e = first; e < first + n;) {
      const int k = int(e / out_rows), r = int(e % out_rows);
      const int length = int(std::min<index_t>(out_rows - r, first + n - e));
      jitter.fill(k, r, length, d.dx.data() + (e - first), d.dy.data() + (e - first));
      e += length;
    }
  };
  const auto evaluate = [&](index_t first, index_t begin, index_t end, const Displacements& d) {
    int k = -1;
    AxisTaps<N> col_taps;
    for (index_t e = begin; e < end; ++e) {
      const int r = int(e % out_rows);
      if (k != int(e / out_rows)) {
        k = int(e / out_rows);
        Kernel::axis(cols[k], src.ncol, col_taps);
      }
      const double dx = d.dx[std::size_t(e - first)], dy = d.dy[std::size_t(e - first)];
      const double x = cols[k] + dx;
      const double y = rows[r] + dy;
      if (!inside(x, y)) {
        out[e] = fill_value;
        continue;
      }
      AxisTaps<N> moved_x, moved_y;
      const AxisTaps<N>* xt = &col_taps;
      const AxisTaps<N>* yt = &moved_y;
      if (dx != 0.0) {
        Kernel::axis(x, src.ncol, moved_x);
        xt = &moved_x;
      }
      if (dy != 0.0) Kernel::axis(y, src.nrow, moved_y);
      else if (!row_table.empty()) yt = &row_table[std::size_t(r)];
      else Kernel::axis(rows[r], src.nrow, moved_y);
      out[e] = separable_sum(src, *xt, *yt);
    }
  };
  drawn_blocks(total, drawn_block, 4 * N * N, draw, evaluate);
}

}  // namespace grid_detail

// out (rows.count × cols.count, column-major) receives the interpolant of
// `src` at (cols[k] + dx, rows[r] + dy), the displacements coming from
// `jitter`: jitter.moves(k) tells, without drawing, whether output column k
// moves at all (if not, every displacement is 0), and jitter.fill(k, r0, n,
// dx, dy) draws those of its rows r0 … r0 + n − 1. Draws come in element
// order, on the calling thread; with `range_test`, positions outside
// [0, ncol − 1] × [0, nrow − 1] (or NaN) get fill_value.
//
// An undisplaced coordinate (dx == 0, so cols[k] + dx == cols[k] exactly)
// reuses taps computed once per grid line, and columns that do not move are
// summed through lines of column sums, several columns side by side: every
// element still gets its own sums in its own order, so the bits are those of
// evaluating each element alone, whatever the thread count. Groups of columns
// are split over the pool (each piece with scratch of its own); where the
// displacements come from R's generator, blocks of elements are (drawn a
// block ahead on the calling thread). Scratch stays a small part of the
// result: a row-tap table for the whole grid only where it is (else taps per
// block of rows), displacements per block of rows, lines only where they
// are; a `budget_bytes` other than the default (scratch_budget of the result)
// moves those choices, never the result.
template <class Kernel, class Jitter>
void resample_grid(MatrixView src, GridAxis cols, GridAxis rows, bool range_test, const Jitter& jitter,
                   double* out, std::int64_t budget_bytes = -1) {
  using namespace grid_detail;
  constexpr int N = Kernel::taps;
  const int out_rows = rows.count, out_cols = cols.count;
  if (out_rows <= 0 || out_cols <= 0) return;  // nothing to sample, nothing to draw
  const double x_max = src.ncol - 1.0, y_max = src.nrow - 1.0;
  auto inside = [&](double x, double y) { return !range_test || (x >= 0.0 && x <= x_max && y >= 0.0 && y <= y_max); };
  const GridScratch scratch = grid_scratch(out_rows, out_cols, src.nrow, N, index_t(sizeof(AxisTaps<N>)), range_test,
                                           budget_bytes);
  const int block = scratch.block;
  const bool row_table = scratch.row_table;
  std::vector<AxisTaps<N>> table(row_table ? std::size_t(out_rows) : 0);
  for (std::size_t r = 0; r < table.size(); ++r) Kernel::axis(rows[index_t(r)], src.nrow, table[r]);
  if (jitter.asks_generator()) {
    resample_drawn<Kernel>(src, cols, rows, inside, jitter, table, out);
    return;
  }

  const int groups = int((index_t(out_cols) + group - 1) / group);
  parallel_range(0, groups, index_t(group) * out_rows * N * N, [&](index_t first_group, index_t end_group) {
    // The taps of rows r0 … r0 + n − 1.
    std::vector<AxisTaps<N>> own_taps(row_table ? 0 : scratch.row_taps);
    auto block_taps = [&](int r0, int n) -> const AxisTaps<N>* {
      if (row_table) return table.data() + r0;
      for (int b = 0; b < n; ++b) Kernel::axis(rows[r0 + b], src.nrow, own_taps[std::size_t(b)]);
      return own_taps.data();
    };
    const std::size_t per_block = std::size_t(block);
    std::vector<double> dx(per_block), dy(per_block);
    const bool lines_pay = scratch.lines;
    std::vector<double> lines(scratch.line_values);
    WorkPoll poll;
    const int first = int(first_group * group), end = int(std::min<index_t>(end_group * group, out_cols));
    for_each_block(first, end, group, [&](int k0, int count) {
      AxisTaps<N> col_taps[group];
      bool moves[group];
      bool still = lines_pay && count == group;
      for (int g = 0; g < count; ++g) {
        Kernel::axis(cols[k0 + g], src.ncol, col_taps[g]);
        moves[g] = jitter.moves(k0 + g);
        still = still && !moves[g];
      }
      if (still) {
        opaque_kernel(column_sums<N>)(src, col_taps, group, lines.data());
        poll.add(index_t(group) * src.nrow * N);
        for_each_block(out_rows, block, [&](int r0, int n) {
          opaque_kernel(row_sums<N>)(lines.data(), block_taps(r0, n), n, out + index_t(k0) * out_rows + r0, out_rows);
          poll.add(index_t(n) * group * N);
        });
        return;
      }
      for (int g = 0; g < count; ++g) {
        const int k = k0 + g;
        const double x_k = cols[k];
        double* column = out + index_t(k) * out_rows;
        for_each_block(out_rows, block, [&](int r0, int n) {
          if (moves[g]) {
            jitter.fill(k, r0, n, dx.data(), dy.data());
          } else {
            std::fill(dx.begin(), dx.begin() + n, 0.0);
            std::fill(dy.begin(), dy.begin() + n, 0.0);
          }
          // Drawn rows rarely keep their place: their taps are made where they do.
          const AxisTaps<N>* y_taps = row_table || !moves[g] ? block_taps(r0, n) : nullptr;
          for (int b = 0; b < n; ++b) {
            const int r = r0 + b;
            const double x = x_k + dx[std::size_t(b)];
            const double y = rows[r] + dy[std::size_t(b)];
            if (!inside(x, y)) {
              column[r] = fill_value;
              continue;
            }
            AxisTaps<N> moved_x, moved_y;
            const AxisTaps<N>* xt = &col_taps[g];
            const AxisTaps<N>* yt = &moved_y;
            if (dx[std::size_t(b)] != 0.0) {
              Kernel::axis(x, src.ncol, moved_x);
              xt = &moved_x;
            }
            if (dy[std::size_t(b)] != 0.0) Kernel::axis(y, src.nrow, moved_y);
            else if (y_taps != nullptr) yt = &y_taps[b];
            else Kernel::axis(rows[r], src.nrow, moved_y);
            column[r] = separable_sum(src, *xt, *yt);
          }
          poll.add(index_t(n) * N * N);
        });
      }
    });
  });
}

}  // namespace quorvel
