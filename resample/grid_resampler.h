// Evaluation of an interpolation kernel on a regular grid whose positions may
// each be displaced: the loop behind the spline and bicubic scalers.
#pragma once

#include "resample/taps.h"

#include <vector>

namespace quorvel {

// Values stored where a position falls outside the source, when a range test
// applies.
inline constexpr double fill_value = 255.0;

// out (rows.size() × cols.size(), column-major) receives the interpolant of
// `src` at (cols[k] + dx, rows[r] + dy). displace(k, dx, dy) fills the
// displacements of output column k, row by row; it is called once per column
// in ascending k, so draws it takes come in element order. With
// `range_test`, positions outside [0, ncol − 1] × [0, nrow − 1] (or NaN) get
// fill_value.
//
// An undisplaced coordinate (dx == 0, so cols[k] + dx == cols[k] exactly)
// reuses taps computed once per grid line, and a column whose positions all
// share one x is summed through a line of column sums: both give the same
// bits as evaluating every element on its own.
template <class Kernel, class Displace>
void resample_grid(MatrixView src, const std::vector<double>& cols, const std::vector<double>& rows,
                   bool range_test, Displace&& displace, double* out) {
  constexpr int N = Kernel::taps;
  const int out_rows = int(rows.size()), out_cols = int(cols.size());
  if (out_rows == 0 || out_cols == 0) return;  // nothing to sample, nothing to draw
  const double x_max = src.ncol - 1.0, y_max = src.nrow - 1.0;
  auto inside = [&](double x, double y) { return !range_test || (x >= 0.0 && x <= x_max && y >= 0.0 && y <= y_max); };

  std::vector<AxisTaps<N>> col_taps(cols.size()), row_taps(rows.size());
  for (int k = 0; k < out_cols; ++k) Kernel::axis(cols[k], src.ncol, col_taps[k]);
  for (int r = 0; r < out_rows; ++r) Kernel::axis(rows[r], src.nrow, row_taps[r]);

  std::vector<double> dx(rows.size()), dy(rows.size()), line(std::size_t(src.nrow));
  // Column sums pay off once enough output rows reuse each source row.
  const bool lines_pay = index_t(out_rows) * (N - 1) >= src.nrow;

  for (int k = 0; k < out_cols; ++k) {
    displace(k, dx.data(), dy.data());
    double* column = out + index_t(k) * out_rows;
    bool x_fixed = true;
    for (int r = 0; r < out_rows && x_fixed; ++r) x_fixed = dx[r] == 0.0;

    if (x_fixed && lines_pay) {
      const double x = cols[k];
      const AxisTaps<N>& xt = col_taps[k];
      for (int q = 0; q < src.nrow; ++q) line[q] = 0.0;
      for (int i = 0; i < N; ++i) {
        const double* c = src.data + index_t(xt.index[i]) * src.nrow;
        const double w = xt.weight[i];
        for (int q = 0; q < src.nrow; ++q) line[q] += w * c[q];
      }
      for (int r = 0; r < out_rows; ++r) {
        const double y = rows[r] + dy[r];
        if (!inside(x, y)) {
          column[r] = fill_value;
          continue;
        }
        AxisTaps<N> moved;
        const AxisTaps<N>* yt = &row_taps[r];
        if (dy[r] != 0.0) {
          Kernel::axis(y, src.nrow, moved);
          yt = &moved;
        }
        double sum = 0.0;
        for (int j = 0; j < N; ++j) sum += yt->weight[j] * line[yt->index[j]];
        column[r] = sum;
      }
      continue;
    }

    for (int r = 0; r < out_rows; ++r) {
      const double x = cols[k] + dx[r];
      const double y = rows[r] + dy[r];
      if (!inside(x, y)) {
        column[r] = fill_value;
        continue;
      }
      AxisTaps<N> moved_x, moved_y;
      const AxisTaps<N>* xt = &col_taps[k];
      const AxisTaps<N>* yt = &row_taps[r];
      if (dx[r] != 0.0) {
        Kernel::axis(x, src.ncol, moved_x);
        xt = &moved_x;
      }
      if (dy[r] != 0.0) {
        Kernel::axis(y, src.nrow, moved_y);
        yt = &moved_y;
      }
      column[r] = separable_sum(src, *xt, *yt);
    }
  }
}

}  // namespace quorvel
