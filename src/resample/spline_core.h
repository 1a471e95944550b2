// Tensor-product B-splines of degree 1 to 9: the mirror-boundary prefilter that
// turns samples into coefficients, and evaluation of the spline at any position.
#pragma once

#include "resample/spline_weights_high.h"
#include "resample/taps.h"

#include <cmath>
#include <utility>

namespace quorvel {

// ---- prefilter -----------------------------------------------------------------

// Converts, in place, one line of `length` samples into 1-D spline coefficients
// with the given poles (mirror boundaries).
void PrefilterLine(double* line, int length, const double* poles, int pole_count);

// The prefilter poles of a degree 2..9; false for any other degree.
bool spline_poles(int degree, const double** poles, int* count);

// Both passes of the 2-D prefilter: `out` (nrow × ncol) receives the
// coefficients of `in`. Each row and each column gets exactly the arithmetic
// of PrefilterLine; lines are processed side by side for speed.
void bspline_coefficients_kernel(MatrixView in, const double* poles, int pole_count, double* out);

// ---- weights -------------------------------------------------------------------

// Weights of the degree + 1 taps at offset w from the central tap, as closed-form
// pieces in Horner form; one slot per degree is 1 minus the others. T is a
// double or a vector of offsets (core/lanes.h), each lane getting these bits.
template <int D, class T>
[[gnu::always_inline]] inline void spline_weights(T w, T* W) {
  if constexpr (D == 1) {
    W[1] = w;
    W[0] = 1.0 - w;
  } else if constexpr (D == 2) {
    W[1] = 0.75 - w * w;
    W[2] = (w - W[1] + 1.0) / 2.0;
    W[0] = 1.0 - W[1] - W[2];
  } else if constexpr (D == 3) {
    W[3] = w * w * w / 6.0;
    W[0] = 1.0 / 6.0 + w * (w - 1.0) / 2.0 - W[3];
    W[2] = w + W[0] - 2.0 * W[3];
    W[1] = 1.0 - W[0] - W[2] - W[3];
  } else if constexpr (D == 4) {
    const T u = 0.5 - w;
    const T u2 = u * u;
    W[0] = u2 * u2 / 24.0;
    const T t = w * w / 6.0;
    const T t1 = 19.0 / 96.0 + w * w * (0.25 - t);
    const T t0 = w * (t - 11.0 / 24.0);
    W[1] = t1 + t0;
    W[3] = t1 - t0;
    W[4] = W[0] + t0 + w / 2.0;
    W[2] = 1.0 - W[0] - W[1] - W[3] - W[4];
  } else if constexpr (D == 5) {
    spline_weights_5(w, W);
  } else if constexpr (D == 6) {
    spline_weights_6(w, W);
  } else if constexpr (D == 7) {
    spline_weights_7(w, W);
  } else if constexpr (D == 8) {
    spline_weights_8(w, W);
  } else {
    static_assert(D == 9, "spline degrees run from 1 to 9");
    spline_weights_9(w, W);
  }
}

// ---- evaluation ----------------------------------------------------------------

// The spline of degree D as an interpolation kernel: D + 1 taps per axis.
template <int D>
struct Spline {
  static constexpr int degree = D;
  static constexpr int taps = D + 1;

  // Odd degrees start at ⌊pos⌋ − D/2, even ones at ⌊pos + 0.5⌋ − D/2; the weights
  // come from the offset to the central tap. Huge positions are integers already
  // (and pos + 0.5 would round there); non-finite ones give NaN weights.
  [[gnu::always_inline]] static void axis(double pos, int n, AxisTaps<taps>& t) {
    double centre = pos;
    if (std::fabs(pos) < integral_limit) centre = D % 2 ? std::floor(pos) : std::floor(pos + 0.5);
    spline_weights<D>(pos - centre, t.weight);
    fold_run<taps>(index_base(centre, n) - D / 2, n, t.index);
  }
};

// The spline degrees of the evaluation (the prefilter needs 2 or more).
inline constexpr int min_spline_degree = 1;
inline constexpr int max_spline_degree = 9;
inline bool valid_spline_degree(int degree) { return degree >= min_spline_degree && degree <= max_spline_degree; }

// Calls f(Spline<D>{}) for the degree given at run time (1..9); returns false,
// without calling f, for any other degree.
template <class F>
bool with_spline_degree(int degree, F&& f) {
  static_assert(min_spline_degree == 1 && max_spline_degree == 9, "one case per degree");
  switch (degree) {
    case 1: f(Spline<1>{}); return true;
    case 2: f(Spline<2>{}); return true;
    case 3: f(Spline<3>{}); return true;
    case 4: f(Spline<4>{}); return true;
    case 5: f(Spline<5>{}); return true;
    case 6: f(Spline<6>{}); return true;
    case 7: f(Spline<7>{}); return true;
    case 8: f(Spline<8>{}); return true;
    case 9: f(Spline<9>{}); return true;
    default: return false;
  }
}

// The spline of `degree` (1..9) over the coefficients `c` at (x, y).
double spline_value(MatrixView c, double x, double y, int degree);

}  // namespace quorvel
