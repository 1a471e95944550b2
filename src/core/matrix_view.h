// How the kernels see a matrix, without R: a read-only column-major view,
// window offset tables, the interior and the border band.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvel {

// Linear indices are computed in ptrdiff_t: nrow × ncol may exceed INT_MAX.
using index_t = std::ptrdiff_t;

// Read-only column-major matrix, as the kernels see it.
struct MatrixView {
  const double* data;
  int nrow;
  int ncol;

  index_t size() const { return index_t(nrow) * ncol; }
  double operator()(int row, int col) const { return data[row + index_t(col) * nrow]; }
};

// Offsets of an n-row × m-column window around its centre, in column-major
// window order: entry i × n + j = (j − hr) + (i − hc) × nrow.
std::vector<index_t> window_offsets(int n, int m, int nrow);
inline std::vector<index_t> square_window_offsets(int w, int nrow) { return window_offsets(w, w, nrow); }

// Calls f(idx) for every pixel whose rows lie in hr..nrow−1−hr and columns in
// hc..ncol−1−hc, columns in the outer loop.
template <class F>
void for_each_interior(int nrow, int ncol, int hr, int hc, F&& f) {
  for (int j = hc; j < ncol - hc; ++j) {
    const index_t column = index_t(j) * nrow;
    for (int i = hr; i < nrow - hr; ++i) f(column + i);
  }
}

// The band outside that interior: first and last hc columns in full, then the
// first and last hr rows of every column.
void copy_border_band(MatrixView in, double* out, int hr, int hc);
void zero_border_band(double* out, int nrow, int ncol, int hr, int hc);

}  // namespace quorvel
