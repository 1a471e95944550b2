#include "filters/linear.h"
#include "core/interface.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/messages.h"
#include "core/window_frame.h"
#include "core/lanes.h"

namespace quorvel {

namespace {

// c[s] = c[s] + c[s + 1] for s = 0..length − 2, in place: every load of a run
// happens before its store, so each sum sees the values of the previous pass.
QUORVEL_LANE_INLINE void pairwise_pass(double* c, int length) {
  int s = 0;
  for (; s + width<v4d> < length; s += width<v4d>) store(c + s, load<v4d>(c + s) + load<v4d>(c + s + 1));
  for (; s + 1 < length; ++s) c[s] = c[s] + c[s + 1];
}

}  // namespace

// Instead of two image-sized buffers, one column at a time: its vertical
// passes run in a column buffer, and the horizontal passes keep, per level,
// the previous column's partial sums. The additions are the same pairs.
QUORVEL_AVX2_CLONES void binomial_filter_interior(MatrixView in, int w, double* out) {
  const int h = (w - 1) / 2;
  const int packed = in.nrow - 2 * h;
  const int levels = w - 1;
  const double divisor = std::pow(2.0, 2.0 * (w - 1));
  std::vector<double> column(std::size_t(in.nrow));
  std::vector<double> previous(std::size_t(levels) * packed);
  for (int k = 0; k < in.ncol; ++k) {
    std::copy(in.data + index_t(k) * in.nrow, in.data + index_t(k + 1) * in.nrow, column.begin());
    for (int t = 0; t < levels; ++t) pairwise_pass(column.data(), in.nrow - t);
    // column now holds level 0 of column k; level t + 1 of column k − t − 1 is
    // level t of that column plus level t of the next one.
    double* sums = column.data();
    int t = 0;
    for (; t < levels && t < k; ++t) {
      double* kept = previous.data() + std::size_t(t) * packed;
      int s = 0;
      for (; s + width<v4d> <= packed; s += width<v4d>) {
        const v4d left = load<v4d>(kept + s), right = load<v4d>(sums + s);
        store(kept + s, right);
        store(sums + s, left + right);
      }
      for (; s < packed; ++s) {
        const double left = kept[s], right = sums[s];
        kept[s] = right;
        sums[s] = left + right;
      }
    }
    if (t < levels) {
      std::copy(sums, sums + packed, previous.begin() + std::ptrdiff_t(t) * packed);
      continue;
    }
    double* target = out + h + index_t(k - h) * in.nrow;
    for (int s = 0; s < packed; ++s) target[s] = sums[s] / divisor;
  }
}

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
  int r = 0;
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
  for (int j0 = first; j0 < stop; j0 += average_group) {
    // A short last group restarts inside the previous one, when there is one.
    const int start = std::max(first, std::min(j0, stop - average_group));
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
      for (; i + width<v4d> <= nrow - h; i += width<v4d>) store(c + i, load<v4d>(c + i) / splat<v4d>(area));
      for (; i < nrow - h; ++i) c[i] = c[i] / area;
    }
    if (start + group >= stop) break;
  }
}

namespace {

QUORVEL_LANE_INLINE double capped_magnitude(double g) {
  const double a = std::fabs(g);
  return a > 255.0 ? 255.0 : a;
}

QUORVEL_LANE_INLINE v4d capped_magnitude(v4d g) {
  // Vector casts reinterpret the bits: clear the sign, as fabs does.
  const v4d a = (v4d)((v4l)g & 0x7fffffffffffffffLL);
  return (a > 255.0) ? splat<v4d>(255.0) : a;
}

// The nine neighbours p0..p8 in column-major window order around `centre`.
template <class T>
QUORVEL_LANE_INLINE T sobel_at(const double* centre, index_t nrow, bool columns) {
  const double* left = centre - nrow;
  const double* right = centre + nrow;
  const T p0 = load<T>(left - 1), p1 = load<T>(left), p2 = load<T>(left + 1);
  const T p3 = load<T>(centre - 1), p5 = load<T>(centre + 1);
  const T p6 = load<T>(right - 1), p7 = load<T>(right), p8 = load<T>(right + 1);
  if (columns) return capped_magnitude(((((-p0 - (p1 + p1)) - p2) + p6) + (p7 + p7)) + p8);
  return capped_magnitude(((((-p2 - (p5 + p5)) - p8) + p0) + (p3 + p3)) + p6);
}

}  // namespace

QUORVEL_AVX2_CLONES void sobel_filter_interior(MatrixView in, int direction, double* out) {
  const bool columns = direction == 1;
  const index_t nrow = in.nrow;
  // Nine loads and a few additions per pixel: memory bound, one vector suffices.
  for_each_interior_group<v4d>(in.nrow, in.ncol, 1, 1, [&](index_t idx, auto pixels) QUORVEL_LAMBDA_INLINE {
    store(out + idx, sobel_at<decltype(pixels)>(in.data + idx, nrow, columns));
  });
}

namespace {

template <class T>
QUORVEL_LANE_INLINE T correlate_at(const double* centre, const index_t* offsets, const double* coefficients,
                                   std::size_t count) {
  T acc = splat<T>(0.0);
  for (std::size_t l = 0; l < count; ++l) acc = acc + coefficients[l] * load<T>(centre + offsets[l]);
  return acc;
}

}  // namespace

QUORVEL_AVX2_CLONES void correlation_filter_interior(MatrixView in, int n, int m, const double* coefficients,
                                                     double* out) {
  const std::vector<index_t> offsets = window_offsets(n, m, in.nrow);
  const index_t* off = offsets.data();
  const std::size_t count = offsets.size();
  for_each_interior_group(in.nrow, in.ncol, (n - 1) / 2, (m - 1) / 2,
                          [&](index_t idx, auto pixels) QUORVEL_LAMBDA_INLINE {
                            using T = decltype(pixels);
                            store(out + idx, correlate_at<T>(in.data + idx, off, coefficients, count));
                          });
}

namespace {

// Sizes that the correlation window needs and the call does not check itself:
// an even size would reach past the far edge, a larger one past the matrix.
void check_correlation_window(int n, int m, int nrow, int ncol) {
  if (n == NA_INTEGER || m == NA_INTEGER) fail(msg::window_na);
  if (n < 1 || m < 1) fail(msg::window_below_one);
  if (n % 2 == 0 || m % 2 == 0) fail(msg::window_even);
  if (n > nrow || m > ncol) fail(msg::window_too_big);
}

SEXP correlation_call(SEXP M, SEXP size, SEXP coefficients) {
  require_matrix(M);
  require_integer(size, msg::window_not_integer);
  const auto [n, m] = read_int_pair(size, "window size");
  if (Rf_xlength(coefficients) != R_xlen_t(n) * R_xlen_t(m))
    fail("specified window size does not match the dimensions of the coefficient matrix/vector");
  const NumericMatrix matrix(M);
  const NumericVector weights(coefficients);
  const MatrixView in = matrix.view();
  check_correlation_window(n, m, in.nrow, in.ncol);
  cpp11::sexp result = new_double_matrix(in.nrow, in.ncol);
  double* out = REAL(result);
  correlation_filter_interior(in, n, m, weights.data(), out);
  copy_border_band(in, out, (n - 1) / 2, (m - 1) / 2);
  return result;
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP binomial_filter2(SEXP M, SEXP w) {
  BEGIN_CPP11
  return square_window_result(square_window_call(M, w), BorderBand::copied, binomial_filter_interior);
  END_CPP11
}

QUORVEL_EXPORT SEXP average_filter(SEXP M, SEXP w) {
  BEGIN_CPP11
  return square_window_result(square_window_call(M, w), BorderBand::copied, average_filter_interior);
  END_CPP11
}

QUORVEL_EXPORT SEXP sobel_filter(SEXP M, SEXP direction) {
  BEGIN_CPP11
  require_matrix(M);
  const int dir = read_int(direction, "direction");
  const NumericMatrix matrix(M);
  const MatrixView in = matrix.view();
  cpp11::sexp result = new_double_matrix(in.nrow, in.ncol);
  double* out = REAL(result);
  if (in.nrow >= 3 && in.ncol >= 3) sobel_filter_interior(in, dir, out);
  zero_border_band(out, in.nrow, in.ncol, 1, 1);
  return result;
  END_CPP11
}

QUORVEL_EXPORT SEXP gen_filter(SEXP M, SEXP size, SEXP coefficients) {
  BEGIN_CPP11
  return correlation_call(M, size, coefficients);
  END_CPP11
}

// Forms each step as M × coefficient + acc: the same doubles as gen_filter.
QUORVEL_EXPORT SEXP gen_filter1(SEXP M, SEXP size, SEXP coefficients) {
  BEGIN_CPP11
  return correlation_call(M, size, coefficients);
  END_CPP11
}
