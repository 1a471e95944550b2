// sobel_filter: the capped magnitude of one Sobel gradient.
#include "filters/linear.h"
#include "core/interface.h"

#include <cmath>

#include "core/lanes.h"
#include "core/threads.h"
#include "core/matrix_frame.h"

namespace quorvel {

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
  for_each_interior_group<v4d>(in.nrow, in.ncol, 1, 1, 9, [&](index_t idx, auto pixels) QUORVEL_LAMBDA_INLINE {
    store(out + idx, sobel_at<decltype(pixels)>(in.data + idx, nrow, columns));
  });
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP sobel_filter(SEXP M, SEXP direction) {
  QUORVEL_BEGIN
  require_matrix(M);
  const int dir = read_int(direction, "direction");
  const NumericMatrix matrix(M);
  const MatrixView in = matrix.view();
  cpp11::sexp result = new_double_matrix(in.nrow, in.ncol);
  double* out = REAL(result);
  if (in.nrow >= 3 && in.ncol >= 3)
    split_interior_columns(in, 1, out, index_t(in.nrow) * 9, [&](MatrixView slice, double* slice_out) {
      opaque_kernel(sobel_filter_interior)(slice, dir, slice_out);
    });
  zero_border_band(out, in.nrow, in.ncol, 1, 1);
  return result;
  QUORVEL_END
}
