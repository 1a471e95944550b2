// average_filter: the window mean by a running sum down each column.
#include "filters/linear.h"
#include "core/blocks.h"
#include "core/interface.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/lanes.h"
#include "core/threads.h"
#include "core/window_frame.h"

namespace quorvel {

namespace {

// Sum of row r of the w columns starting at `left`, from 0, left to right.
template <class T>
QUORVEL_LANE_INLINE void row_sums_at(const double* first, index_t nrow, int w, double* sums) {
  T s = splat<T>(0.0);
  for (int i = 0; i < w; ++i) s = s + load<T>(first + index_t(i) * nrow);
  store(sums, s);
}

QUORVEL_LANE_INLINE void row_sums(MatrixView in, int left, int w, double* sums) {
  using Wide = Pack<4>;
  const double* first = in.data + index_t(left) * in.nrow;
  index_t r = 0;
  for (; r + width<Wide> <= in.nrow; r += width<Wide>) row_sums_at<Wide>(first + r, in.nrow, w, sums + r);
  for (; r + width<v4d> <= in.nrow; r += width<v4d>) row_sums_at<v4d>(first + r, in.nrow, w, sums + r);
  for (; r < in.nrow; ++r) row_sums_at<double>(first + r, in.nrow, w, sums + r);
}

// The sum of the window centred on row i, column j, in window-table order.
QUORVEL_LANE_INLINE double full_window_sum(MatrixView in, int i, int j, int w) {
  const int h = (w - 1) / 2;
  double s = 0.0;
  for (int c = 0; c < w; ++c) {
    const double* column = in.data + (i - h) + index_t(j - h + c) * in.nrow;
    for (int r = 0; r < w; ++r) s = s + column[r];
  }
  return s;
}

// One step down the column. A NaN or infinity that entered the running sum
// would stay in it after leaving the window (Inf − Inf is NaN) and spoil the
// rest of the column; such a sum restarts from the full window instead.
// Finite sums never take that branch, so they keep the running rule's bits.
QUORVEL_LANE_INLINE double next_window_sum(MatrixView in, int i, int j, int w, double S, const double* R) {
  const int h = (w - 1) / 2;
  S = (S + R[i + h]) - R[i - h - 1];
  return std::isfinite(S) ? S : full_window_sum(in, i, j, w);
}

constexpr int average_group = 4;

}  // namespace

// A window's top and bottom rows are row sums of the same w columns, so each
// row sum is formed once per column (the same additions) and used twice. The
// running sums of neighbouring columns are independent chains, run side by side.
QUORVEL_AVX2_CLONES void average_filter_interior(MatrixView in, int w, double* out) {
  const int h = (w - 1) / 2;
  const int nrow = in.nrow;
  const double area = double(index_t(w) * w);
  const int first = h, stop = in.ncol - h;
  std::vector<double> sums(std::size_t(average_group) * nrow);
  WorkPoll poll;
  // (j0 in index_t: the next group's start may pass INT_MAX)
  for (index_t j0 = first; j0 < stop; j0 += average_group) {
    // A short last group restarts inside the previous one, when there is one.
    const int start = int(std::max<index_t>(first, std::min<index_t>(j0, stop - average_group)));
    const int group = std::min(average_group, stop - start);
    double S[average_group];
    double* column_out[average_group];
    const double* R[average_group];
    for (int g = 0; g < group; ++g) {
      const int j = start + g;
      R[g] = sums.data() + std::size_t(g) * nrow;
      row_sums(in, j - h, w, sums.data() + std::size_t(g) * nrow);
      S[g] = full_window_sum(in, h, j, w);
      column_out[g] = out + index_t(j) * nrow;
      column_out[g][h] = S[g];
    }
    if (group == average_group) {
      for (int i = h + 1; i < nrow - h; ++i)
#pragma GCC unroll 4
        for (int g = 0; g < average_group; ++g) {
          S[g] = next_window_sum(in, i, start + g, w, S[g], R[g]);
          column_out[g][i] = S[g];
        }
    } else {
      for (int g = 0; g < group; ++g)
        for (int i = h + 1; i < nrow - h; ++i) {
          S[g] = next_window_sum(in, i, start + g, w, S[g], R[g]);
          column_out[g][i] = S[g];
        }
    }
    for (int g = 0; g < group; ++g) {
      double* c = column_out[g];
      int i = h;
      for (; i <= nrow - h - width<v4d>; i += width<v4d>) store(c + i, load<v4d>(c + i) / splat<v4d>(area));
      for (; i < nrow - h; ++i) c[i] = c[i] / area;
    }
    poll.add(group * (index_t(w) * nrow + index_t(w) * w + 2 * index_t(nrow)));
    if (start + group >= stop) break;
  }
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP average_filter(SEXP M, SEXP w) {
  QUORVEL_BEGIN
  return square_window_result(square_window_call(M, w), BorderBand::copied, [](MatrixView in, int size, double* out) {
    split_interior_columns(in, (size - 1) / 2, out, index_t(in.nrow) * 2 * size, [&](MatrixView slice, double* slice_out) {
      opaque_kernel(average_filter_interior)(slice, size, slice_out);
    });
  });
  QUORVEL_END
}
