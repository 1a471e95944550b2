// Windows holding NaN or NA: the rank kernels are exact only on numbers, so
// the windows that hold NaN are found here and recomputed by the reference
// rule.
#pragma once

#include "core/lanes.h"
#include "core/matrix_view.h"

#include <cstring>
#include <vector>

namespace quorvel {

// True when some element of the matrix is NaN or NA.
bool holds_nan(MatrixView in);

// Calls f(idx) for every interior pixel whose w × w window holds a NaN, in
// column-major order. Scratch: nrow counters.
template <class F>
void for_each_nan_window(MatrixView in, int w, F&& f);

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

template <class F>
void for_each_nan_window(MatrixView in, int w, F&& f) {
  if (!holds_nan(in)) return;
  const int h = (w - 1) / 2;
  // per_row[i]: NaN count of row i over the window's columns.
  std::vector<int> per_row(std::size_t(in.nrow), 0);
  auto add_column = [&](int c, int delta) {
    const double* col = in.data + index_t(c) * in.nrow;
    for (int i = 0; i < in.nrow; ++i) per_row[i] += (col[i] != col[i]) ? delta : 0;
  };
  for (int c = 0; c < w - 1; ++c) add_column(c, 1);
  for (int j = h; j < in.ncol - h; ++j) {
    add_column(j + h, 1);
    int count = 0;
    for (int i = 0; i < w - 1; ++i) count += per_row[i];
    const index_t column = index_t(j) * in.nrow;
    for (int i = h; i < in.nrow - h; ++i) {
      count += per_row[i + h];
      if (count > 0) f(column + i);
      count -= per_row[i - h];
    }
    add_column(j - h, -1);
  }
}

}  // namespace quorvel
