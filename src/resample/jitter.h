// Displacements of the sampling positions of one output column, drawn from R's
// generator in the documented order: per element the column displacement
// first, then the row displacement, rows ascending. Callers hold an RngScope.
#pragma once

#include "resample/resample_frame.h"

#include <tuple>
#include <utility>

// R's normal generator, declared here rather than through Rmath.h, whose
// unprefixed macros (beta, sign, ...) would leak into every C++ name after it.
extern "C" double Rf_rnorm(double mean, double sd);

namespace quorvel {

// One displacement: Rf_rnorm itself, not sd * norm_rand(), because R returns
// the mean without drawing when sd is 0 (or NaN, negative, infinite) and the
// seeds callers rely on follow R's own rule. For sd == 0 that answer, 0.0 and
// an untouched generator, is given here without the call: an unjittered
// scaling would otherwise spend most of its time asking.
inline double normal_draw(double sd) { return sd == 0.0 ? 0.0 : Rf_rnorm(0.0, sd); }

struct NormalJitter {
  double sd;
  int rows;
  bool operator()(int, double* dx, double* dy) const {
    if (sd == 0.0) return false;
    for (int r = 0; r < rows; ++r) {
      dx[r] = Rf_rnorm(0.0, sd);
      dy[r] = Rf_rnorm(0.0, sd);
    }
    return true;
  }
};

// Two draws for one output element (r, k), the column displacement first,
// turned by `turn` (d1, d2) → (ex, ey) where a variant turns them, then damped
// by 1 − mask / 255: the column mask scales ex, the row mask ey.
struct DampedDraws {
  double sd;
  Mask row_mask;
  Mask col_mask;

  template <class Turn>
  std::pair<double, double> at(int r, int k, Turn&& turn) const {
    const double d1 = normal_draw(sd);
    const double d2 = normal_draw(sd);
    const auto [ex, ey] = turn(d1, d2);
    return {col_mask.factor(r, k) * ex, row_mask.factor(r, k) * ey};
  }

  std::pair<double, double> at(int r, int k) const {
    return at(r, k, [](double d1, double d2) { return std::pair<double, double>{d1, d2}; });
  }
};

// The masks of a damped variant, read in argument order (row mask first);
// both must cover the rows × cols output.
inline DampedDraws damped_draws(double sd, SEXP row_mask, SEXP col_mask, int rows, int cols) {
  const Mask row = mask_matrix(row_mask, "row mask", rows, cols);
  const Mask col = mask_matrix(col_mask, "column mask", rows, cols);
  return {sd, row, col};
}

// The scalers' damped jitter: the draws of output column k, rows ascending.
struct MaskedJitter {
  DampedDraws draws;
  int rows;
  bool operator()(int k, double* dx, double* dy) const {
    for (int r = 0; r < rows; ++r) std::tie(dx[r], dy[r]) = draws.at(r, k);
    return true;
  }
};

struct NoJitter {
  bool operator()(int, double*, double*) const { return false; }
};

}  // namespace quorvel
