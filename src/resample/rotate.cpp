// Rotation about the image centre on a spline model: rotate, and the jittered
// rotate_2 (isotropic draws) and rotate_3 (anisotropic draws turned by the angle).
#include "resample/grid_resampler.h"
#include "core/blocks.h"
#include "core/interface.h"
#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/threads.h"
#include "resample/jitter.h"
#include "resample/resample_frame.h"
#include "resample/spline_core.h"
#include "resample/spline_lanes.h"
#include "resample/trig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel {

namespace {

struct Unmoved {};

// The displacement of output element (row j, column i), drawn and damped as
// each variant prescribes; rotate has none. Draws happen before the range test.
struct MaskedDraws {
  DampedDraws draws;
  std::pair<double, double> operator()(int j, int i) const { return draws.at(j, i); }
};

// (d1, ratio · d2) turned by the angle, then damped.
struct TurnedDraws {
  DampedDraws draws;
  double co, sm, ratio;
  std::pair<double, double> operator()(int j, int i) const {
    return draws.at(j, i, [this](double d1, double d2) {
      return std::pair<double, double>{d1 * co + (ratio * sm) * d2, (ratio * co) * d2 - sm * d1};
    });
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

// The base source position of output element (row j, column i), as the
// documented order of operations forms it.
struct RotationGrid {
  double co, si, x0, y0;
  RotationGrid(int W, int H, double angle) : co(cosine(angle)), si(sine(angle)) {
    const double cx = (W - 1) * 0.5, cy = 0.5 * (H - 1);
    x0 = cx - (co * cx + si * cy);
    y0 = cy - (co * cy - cx * si);
  }
  double column_a(int i) const { return i * co + x0; }
  double column_b(int i) const { return y0 - i * si; }
};

// Element (j, i) from its base position and displacement.
template <class Kernel>
struct RotatedValue {
  MatrixView c;
  double x_max, y_max, slack;
  double operator()(double x, double y) const {
    const bool inside = inside_or_clamped(x, x_max, slack) && inside_or_clamped(y, y_max, slack);
    return inside ? interpolate<Kernel>(c, x, y) : fill_value;
  }
};

// Rows j … j + 3 of a column as doubles.
QUORVEL_LANE_INLINE v4d four_rows(int j) { return splat<v4d>(double(j)) + v4d{0.0, 1.0, 2.0, 3.0}; }

// Four elements at positions (x, y), into out[0 … 3]: side by side where
// every lane's taps lie inside the source unfolded and its position needs no
// clamping (as on most of a large image), else lane by lane.
template <class Kernel>
QUORVEL_LANE_INLINE void rotated_four(const RotatedValue<Kernel>& value, v4d x, v4d y, double* out) {
  constexpr int D = Kernel::degree;
  const double last_x = value.x_max - D, last_y = value.y_max - (4 * tap_row_vectors<D> - 1);
  const v4d centre_x = spline_centre<D>(x), centre_y = spline_centre<D>(y);
  const v4d first_x = centre_x - double(D / 2), first_y = centre_y - double(D / 2);
  // x > 0 rather than ≥ 0: the floor of −0 is −0, which its offset keeps.
  const v4l inside = (x > 0.0) & (x <= value.x_max) & (y > 0.0) & (y <= value.y_max);
  const v4l unfolded = (first_x >= 0.0) & (first_x <= last_x) & (first_y >= 0.0) & (first_y <= last_y);
  if (all_lanes(inside & unfolded)) {
    store(out, spline_lanes<D>(value.c, x, y, centre_x, centre_y, first_x, first_y));
    return;
  }
  // Beyond the slack in some coordinate (or NaN) in every lane: all filled.
  const double low = -value.slack;
  const v4l near = (x >= low) & (x <= value.x_max + value.slack) & (y >= low) & (y <= value.y_max + value.slack);
  if (!any_lane(near)) {
    store(out, splat<v4d>(fill_value));
    return;
  }
#pragma GCC unroll 4
  for (int e = 0; e < 4; ++e) out[e] = value(x[e], y[e]);
}

// Rows j0 … j0 + n − 1 of column i, each at the position move(j, x, y)
// makes of its base position (x, y): v4d for rows j … j + 3, doubles for row
// j alone. Groups of four, the last overlapping, or lane by lane in runs of
// fewer than four rows.
template <class Kernel, class Move>
QUORVEL_LANE_INLINE void rotated_rows(const RotatedValue<Kernel>& value, const RotationGrid& grid, int i, int j0,
                                      int n, Move&& move, double* column) {
  const double a = grid.column_a(i), b = grid.column_b(i);
  if (n >= 4) {
    for_each_group(j0, j0 + n, 4, [&](int j) QUORVEL_LAMBDA_INLINE {
      const v4d row = four_rows(j);
      const auto [x, y] = move(j, row * grid.si + a, row * grid.co + b);
      rotated_four(value, x, y, column + j);
    });
  } else {
    for (int j = j0; j < j0 + n; ++j) {
      const auto [x, y] = move(j, j * grid.si + a, j * grid.co + b);
      column[j] = value(x, y);
    }
  }
}

// Columns first … end − 1 of the plain rotation.
template <class Kernel>
QUORVEL_AVX2_CLONES void rotate_columns(const RotatedValue<Kernel>& value, const RotationGrid& grid, int first,
                                        int end, double* out) {
  const int H = value.c.nrow;
  constexpr int block = 2048;
  const auto unmoved = [](int, auto x, auto y) QUORVEL_LAMBDA_INLINE { return std::pair{x, y}; };
  WorkPoll poll;
  for (int i = first; i < end; ++i) {
    // Blocks written out rather than through for_each_block, whose own
    // instance would not get this function's target.
    for (int j0 = 0; j0 < H; j0 += block) {
      const int n = std::min(block, H - j0);
      rotated_rows(value, grid, i, j0, n, unmoved, out + index_t(i) * H);
      poll.add(index_t(n) * Kernel::taps * Kernel::taps);
    }
  }
}

// Columns split over the pool.
template <class Kernel>
void rotate_kernel(MatrixView c, double angle, double* out) {
  const int H = c.nrow, W = c.ncol;
  const RotationGrid grid(W, H, angle);
  const RotatedValue<Kernel> value{c, W - 1.0, H - 1.0, edge_slack(W, H)};
  parallel_range(0, W, index_t(H) * Kernel::taps * Kernel::taps, [&](index_t first, index_t end) {
    opaque_kernel(rotate_columns<Kernel>)(value, grid, int(first), int(end), out);
  });
}

// Elements begin … end − 1 (element order) of a drawn rotation, whose
// displacements are dx[e − first], dy[e − first], column by column.
template <class Kernel>
QUORVEL_AVX2_CLONES void rotate_drawn_elements(const RotatedValue<Kernel>& value, const RotationGrid& grid,
                                               index_t first, index_t begin, index_t end, const double* dx,
                                               const double* dy, double* out) {
  const int H = value.c.nrow;
  for (index_t e0 = begin; e0 < end;) {
    const int i = int(e0 / H), j0 = int(e0 % H);
    const int n = int(std::min<index_t>(H - j0, end - e0));
    const double *run_dx = dx + (e0 - first), *run_dy = dy + (e0 - first);
    // Added to the base position once it is formed, as for one element.
    const auto drawn = [&](int j, auto x, auto y) QUORVEL_LAMBDA_INLINE {
      using T = decltype(x);
      return std::pair{x + load<T>(run_dx + (j - j0)), y + load<T>(run_dy + (j - j0))};
    };
    rotated_rows(value, grid, i, j0, n, drawn, out + index_t(i) * H);
    e0 += n;
  }
}

// The displacements drawn on the calling thread, a block of elements ahead of
// the pool's evaluation, in element order (columns outer, rows inner).
template <class Kernel, class Displace>
void rotate_drawn(MatrixView c, double angle, const Displace& displace, double* out) {
  const int H = c.nrow, W = c.ncol;
  const RotationGrid grid(W, H, angle);
  const RotatedValue<Kernel> value{c, W - 1.0, H - 1.0, edge_slack(W, H)};
  constexpr int N = Kernel::taps;
  const auto draw = [&](index_t first, index_t n, Displacements& d) {
    for (index_t e = first; e < first + n; ++e) {
      const auto [dx, dy] = displace(int(e % H), int(e / H));
      d.dx[std::size_t(e - first)] = dx;
      d.dy[std::size_t(e - first)] = dy;
    }
  };
  const auto evaluate = [&](index_t first, index_t begin, index_t end, const Displacements& d) {
    opaque_kernel(rotate_drawn_elements<Kernel>)(value, grid, first, begin, end, d.dx.data(), d.dy.data(), out);
  };
  drawn_blocks(index_t(H) * W, drawn_block, 2 * N * N, draw, evaluate);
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
  with_spline_degree(n, [&](auto spline) {
    using Kernel = decltype(spline);
    if constexpr (std::is_same_v<std::decay_t<decltype(displace)>, Unmoved>) rotate_kernel<Kernel>(c, theta, out);
    else rotate_drawn<Kernel>(c, theta, displace, out);
  });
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
