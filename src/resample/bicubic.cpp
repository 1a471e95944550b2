// Cubic convolution (a = −0.5) on the samples themselves: the jittered scalers
// scale_bicubic and scale_bicubic2, and BicubicInterpolatedValue.
#include "resample/grid_resampler.h"
#include "core/interface.h"
#include "resample/jitter.h"
#include "resample/resample_frame.h"

#include <cmath>

namespace quorvel {

namespace {

struct Bicubic {
  static constexpr int taps = 4;

  // Taps ⌊pos⌋ − 1 … ⌊pos⌋ + 2; the weights are the kernel written out for the
  // sign of the offset in each slot, from w = pos − first tap ∈ [1, 2).
  [[gnu::always_inline]] static void axis(double pos, int n, AxisTaps<taps>& t) {
    // Huge positions are integers already: the weights of w = 1 pick the
    // sample itself. Non-finite ones give NaN weights.
    const bool ordinary = std::fabs(pos) < integral_limit;
    const double start = ordinary ? std::floor(pos) : pos;
    double w = ordinary ? pos - (start - 1.0) : (pos - pos) + 1.0;
    t.weight[0] = -0.5 * w * w * w + 2.5 * w * w - 4.0 * w + 2.0;
    w = w - 1.0;
    t.weight[1] = 1.5 * w * w * w - 2.5 * w * w + 1.0;
    w = w - 1.0;
    t.weight[2] = -1.5 * w * w * w - 2.5 * w * w + 1.0;
    w = w - 1.0;
    t.weight[3] = 0.5 * w * w * w + 2.5 * w * w + 4.0 * w + 2.0;
    fold_run<taps>(index_base(start, n) - 1, n, t.index);
  }
};

// Positions on the end-to-end grid, displaced by `displace`; no range test.
template <class MakeJitter>
SEXP scale_bicubic_with(SEXP image, SEXP size, SEXP sd, MakeJitter&& make_jitter) {
  const MatrixView in = require_double_matrix(image, "image");
  const auto [rows, cols] = target_size(size);
  const double sigma = read_double(sd, "sd");
  const auto jitter = make_jitter(sigma, rows, cols);
  require_samples(in.nrow, in.ncol, rows, cols);
  cpp11::sexp result = new_double_matrix(rows, cols);
  const RngScope rng;
  resample_grid<Bicubic>(in, end_to_end_grid(in.ncol, cols), end_to_end_grid(in.nrow, rows), false, jitter,
                         REAL(result));
  return result;
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

// A native routine: an image object that cannot hold width × height doubles
// gives NaN instead of a read outside it.
QUORVEL_EXPORT double BicubicInterpolatedValue(SEXP image, int width, int height, double x, double y) {
  MatrixView m;
  if (!native_matrix(image, width, height, &m)) return NAN;
  return interpolate<Bicubic>(m, x, y);
}

QUORVEL_EXPORT SEXP scale_bicubic(SEXP image, SEXP size, SEXP sd) {
  QUORVEL_BEGIN
  return scale_bicubic_with(image, size, sd, [](double sigma, int, int) { return NormalJitter{sigma}; });
  QUORVEL_END
}

QUORVEL_EXPORT SEXP scale_bicubic2(SEXP image, SEXP size, SEXP sd, SEXP row_mask, SEXP col_mask) {
  QUORVEL_BEGIN
  return scale_bicubic_with(image, size, sd, [&](double sigma, int rows, int cols) {
    return MaskedJitter{damped_draws(sigma, row_mask, col_mask, rows, cols), rows};
  });
  QUORVEL_END
}
