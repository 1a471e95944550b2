// Evaluation of an interpolation kernel on a regular grid whose positions may
// each be displaced: the loop behind the spline and bicubic scalers.
#pragma once

#include "core/lanes.h"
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

// out(r, g) = Σ_j weight_j(r) · lines(index_j(r), g), ascending j from 0.0, for
// `group` adjacent output columns at once: the outer sums of their elements.
template <int N>
QUORVEL_AVX2_CLONES void row_sums(const double* lines, const AxisTaps<N>* row_taps, int out_rows, double* out) {
  for (int r = 0; r < out_rows; ++r) {
    const AxisTaps<N>& yt = row_taps[r];
    double acc[group] = {0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 10
    for (int j = 0; j < N; ++j) {
      const double w = yt.weight[j];
      const double* l = lines + index_t(yt.index[j]) * group;
      for (int g = 0; g < group; ++g) acc[g] += w * l[g];
    }
    for (int g = 0; g < group; ++g) out[r + index_t(g) * out_rows] = acc[g];
  }
}

}  // namespace grid_detail

// out (rows.size() × cols.size(), column-major) receives the interpolant of
// `src` at (cols[k] + dx, rows[r] + dy). displace(k, dx, dy) fills the
// displacements of output column k, row by row, or returns false when every
// one of them is 0 without writing them; it is called once per column in
// ascending k, so draws it takes come in element order. With
// `range_test`, positions outside [0, ncol − 1] × [0, nrow − 1] (or NaN) get
// fill_value.
//
// An undisplaced coordinate (dx == 0, so cols[k] + dx == cols[k] exactly)
// reuses taps computed once per grid line, and columns whose positions did
// not move are summed through lines of column sums, several columns side by
// side: every element still gets its own sums in its own order, so the bits
// are those of evaluating each element alone.
template <class Kernel, class Displace>
void resample_grid(MatrixView src, const std::vector<double>& cols, const std::vector<double>& rows,
                   bool range_test, Displace&& displace, double* out) {
  using namespace grid_detail;
  constexpr int N = Kernel::taps;
  const int out_rows = int(rows.size()), out_cols = int(cols.size());
  if (out_rows == 0 || out_cols == 0) return;  // nothing to sample, nothing to draw
  const double x_max = src.ncol - 1.0, y_max = src.nrow - 1.0;
  auto inside = [&](double x, double y) { return !range_test || (x >= 0.0 && x <= x_max && y >= 0.0 && y <= y_max); };

  std::vector<AxisTaps<N>> col_taps(cols.size()), row_taps(rows.size());
  for (int k = 0; k < out_cols; ++k) Kernel::axis(cols[k], src.ncol, col_taps[k]);
  for (int r = 0; r < out_rows; ++r) Kernel::axis(rows[r], src.nrow, row_taps[r]);

  const std::size_t per_column = rows.size();
  std::vector<double> dx(group * per_column), dy(group * per_column);
  const std::vector<double> zeros(per_column, 0.0);
  std::vector<double> lines(group * std::size_t(src.nrow));
  // Column sums pay off once enough output rows reuse each source row.
  const bool lines_pay = !range_test && index_t(out_rows) * (N - 1) >= src.nrow;

  for (int k0 = 0; k0 < out_cols; k0 += group) {
    const int count = std::min(group, out_cols - k0);
    const double* col_dx[group];
    const double* col_dy[group];
    bool still = lines_pay && count == group;
    for (int g = 0; g < count; ++g) {
      double* gx = dx.data() + g * per_column;
      double* gy = dy.data() + g * per_column;
      const bool moved = displace(k0 + g, gx, gy);
      col_dx[g] = moved ? gx : zeros.data();
      col_dy[g] = moved ? gy : zeros.data();
      if (moved && still) {
        auto zero = [](double d) { return d == 0.0; };
        still = std::all_of(gx, gx + per_column, zero) && std::all_of(gy, gy + per_column, zero);
      }
    }
    if (still) {
      column_sums(src, col_taps.data() + k0, group, lines.data());
      row_sums(lines.data(), row_taps.data(), out_rows, out + index_t(k0) * out_rows);
      continue;
    }
    for (int g = 0; g < count; ++g) {
      const int k = k0 + g;
      const double* ddx = col_dx[g];
      const double* ddy = col_dy[g];
      double* column = out + index_t(k) * out_rows;
      for (int r = 0; r < out_rows; ++r) {
        const double x = cols[k] + ddx[r];
        const double y = rows[r] + ddy[r];
        if (!inside(x, y)) {
          column[r] = fill_value;
          continue;
        }
        AxisTaps<N> moved_x, moved_y;
        const AxisTaps<N>* xt = &col_taps[k];
        const AxisTaps<N>* yt = &row_taps[r];
        if (ddx[r] != 0.0) {
          Kernel::axis(x, src.ncol, moved_x);
          xt = &moved_x;
        }
        if (ddy[r] != 0.0) {
          Kernel::axis(y, src.nrow, moved_y);
          yt = &moved_y;
        }
        column[r] = separable_sum(src, *xt, *yt);
      }
    }
  }
}

}  // namespace quorvel
