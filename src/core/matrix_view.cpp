/*
 * Precomputes window offsets for the kernels and fills the margin their windows cannot reach. One
 * walker hands out the margin as runs of consecutive elements, and the copying and zeroing
 * functions differ only in what they do with a run.
 */
#include "core/matrix_view.h"

#include <algorithm>

namespace quorvel {

std::vector<index_t> window_offsets(int n, int m, int nrow) {
  const int hr = (n - 1) / 2;
  const int hc = (m - 1) / 2;
  std::vector<index_t> offsets(std::size_t(n) * std::size_t(m));
  // With n = m = 3 and nrow = 10, the first entry is -1 - 10 = -11 and the last is 11.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) offsets[std::size_t(i) * n + j] = (j - hr) + index_t(i - hc) * nrow;
  return offsets;
}

namespace {

template <class Fill>
void for_each_border_pixel(int nrow, int ncol, int hr, int hc, Fill&& fill) {
  // Clamping keeps runs inside the matrix when hc exceeds ncol. Runs may overlap, at corners for
  // example, so fill must tolerate repeats.
  const int band_cols = std::min(hc, ncol);
  for (int t = 0; t < band_cols; ++t) {
    fill(index_t(t) * nrow, index_t(nrow));
    fill(index_t(ncol - 1 - t) * nrow, index_t(nrow));
  }
  const int band_rows = std::min(hr, nrow);
  for (int j = 0; j < ncol; ++j) {
    const index_t column = index_t(j) * nrow;
    for (int t = 0; t < band_rows; ++t) {
      fill(column + t, 1);
      fill(column + nrow - 1 - t, 1);
    }
  }
}

}  // namespace

void copy_border_band(MatrixView in, double* out, int hr, int hc) {
  for_each_border_pixel(in.nrow, in.ncol, hr, hc, [&](index_t start, index_t count) {
    std::copy(in.data + start, in.data + start + count, out + start);
  });
}

void zero_border_band(double* out, int nrow, int ncol, int hr, int hc) {
  for_each_border_pixel(nrow, ncol, hr, hc,
                        [&](index_t start, index_t count) { std::fill(out + start, out + start + count, 0.0); });
}

}  // namespace quorvel
