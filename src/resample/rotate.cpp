// Rotation about the image centre on a spline model: rotate, and the jittered
// rotate_2 (isotropic draws) and rotate_3 (anisotropic draws turned by the angle).
#include "resample/grid_resampler.h"
#include "core/blocks.h"
#include "core/interface.h"
#include "core/interrupt.h"
#include "resample/jitter.h"
#include "resample/resample_frame.h"
#include "resample/spline_core.h"
#include "resample/trig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quorvel {

namespace {

// The displacement of output element (row j, column i): none, or drawn and
// damped as each variant prescribes. Draws happen before the range test.
struct Unmoved {
  void operator()(int, int, double&, double&) const {}
};

struct MaskedDraws {
  DampedDraws draws;
  void operator()(int j, int i, double& x, double& y) const {
    const auto [dx, dy] = draws.at(j, i);
    x = x + dx;
    y = y + dy;
  }
};

// (d1, ratio · d2) turned by the angle, then damped.
struct TurnedDraws {
  DampedDraws draws;
  double co, sm, ratio;
  void operator()(int j, int i, double& x, double& y) const {
    const auto [dx, dy] = draws.at(j, i, [this](double d1, double d2) {
      return std::pair<double, double>{d1 * co + (ratio * sm) * d2, (ratio * co) * d2 - sm * d1};
    });
    x = x + dx;
    y = y + dy;
  }
};

// Rounding puts positions that lie exactly on the source's edge (as at every
// quarter turn, where sin or cos is a rounding error away from 0) a few ulps
// outside it. A position within `slack` of the range counts as inside and is
// clamped onto it; slack is 16 ulps of the larger image size, far below any
// real offset, so only positions that rounding pushed out change.
double edge_slack(int W, int H) { return 16 * std::numeric_limits<double>::epsilon() * std::max(W, H); }

bool inside_or_clamped(double& v, double max, double slack) {
  if (v >= 0.0 && v <= max) return true;
  if (v < 0.0 && v >= -slack) {
    v = 0.0;
    return true;
  }
  if (v > max && v <= max + slack) {
    v = max;
    return true;
  }
  return false;  // NaN too
}

template <class Kernel, class Displace>
void rotate_kernel(MatrixView c, double angle, Displace&& displace, double* out) {
  const int H = c.nrow, W = c.ncol;
  const double co = cosine(angle), si = sine(angle);
  const double cx = (W - 1) * 0.5, cy = 0.5 * (H - 1);
  const double x0 = cx - (co * cx + si * cy);
  const double y0 = cy - (co * cy - cx * si);
  const double x_max = W - 1.0, y_max = H - 1.0;
  const double slack = edge_slack(W, H);
  constexpr int block = 2048;
  WorkPoll poll;
  for (int i = 0; i < W; ++i) {
    const double a = i * co + x0;
    const double b = y0 - i * si;
    double* column = out + index_t(i) * H;
    for_each_block(H, block, [&](int j0, int n) {
      const int end = j0 + n;
      for (int j = j0; j < end; ++j) {
        double x = j * si + a;
        double y = j * co + b;
        displace(j, i, x, y);
        const bool inside = inside_or_clamped(x, x_max, slack) && inside_or_clamped(y, y_max, slack);
        column[j] = inside ? interpolate<Kernel>(c, x, y) : fill_value;
      }
      poll.add(index_t(n) * Kernel::taps * Kernel::taps);
    });
  }
}

// Checks in argument order, allocates the H × W output and rotates.
// `make_displace` reads the jitter arguments and returns the displacement.
template <class MakeDisplace>
SEXP rotation(SEXP M, SEXP coefficients, SEXP angle, SEXP degree, MakeDisplace&& make_displace, bool draws) {
  const SourceSize size = source_size(M);
  const MatrixView c = coefficient_matrix(coefficients, size);
  const double theta = read_double(angle, "angle");
  const int n = resampler_degree(degree);
  auto displace = make_displace(theta, size);
  cpp11::sexp result = new_double_matrix(size.nrow, size.ncol);
  double* out = REAL(result);
  std::optional<RngScope> rng;
  if (draws) rng.emplace();
  with_spline_degree(n, [&](auto spline) { rotate_kernel<decltype(spline)>(c, theta, displace, out); });
  return result;
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP rotate(SEXP M, SEXP coefficients, SEXP angle, SEXP degree) {
  QUORVEL_BEGIN
  return rotation(M, coefficients, angle, degree, [](double, SourceSize) { return Unmoved{}; }, false);
  QUORVEL_END
}

QUORVEL_EXPORT SEXP rotate_2(SEXP M, SEXP coefficients, SEXP angle, SEXP degree, SEXP sd, SEXP row_mask,
                             SEXP col_mask) {
  QUORVEL_BEGIN
  return rotation(M, coefficients, angle, degree, [&](double, SourceSize size) {
    const double sigma = read_double(sd, "sd");
    return MaskedDraws{damped_draws(sigma, row_mask, col_mask, size.nrow, size.ncol)};
  }, true);
  QUORVEL_END
}

QUORVEL_EXPORT SEXP rotate_3(SEXP M, SEXP coefficients, SEXP angle, SEXP degree, SEXP sd, SEXP row_mask,
                             SEXP col_mask, SEXP ratio) {
  QUORVEL_BEGIN
  return rotation(M, coefficients, angle, degree, [&](double theta, SourceSize size) {
    const double sigma = read_double(sd, "sd");
    const DampedDraws draws = damped_draws(sigma, row_mask, col_mask, size.nrow, size.ncol);
    const double f = read_double(ratio, "ratio");
    return TurnedDraws{draws, cosine(theta), sine(-theta), f};
  }, true);
  QUORVEL_END
}
