// Displacements of the sampling positions of one output column, drawn from R's
// generator in the documented order: per element the column displacement
// first, then the row displacement, rows ascending. Callers hold an RngScope.
#pragma once

#include "resample/resample_frame.h"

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

// The same draws, damped per output element by 1 − mask / 255.
struct MaskedJitter {
  double sd;
  int rows;
  Mask row_mask;
  Mask col_mask;
  bool operator()(int k, double* dx, double* dy) const {
    for (int r = 0; r < rows; ++r) {
      const double d1 = normal_draw(sd);
      const double d2 = normal_draw(sd);
      dx[r] = d1 * col_mask.factor(r, k);
      dy[r] = d2 * row_mask.factor(r, k);
    }
    return true;
  }
};

struct NoJitter {
  bool operator()(int, double*, double*) const { return false; }
};

}  // namespace quorvel
