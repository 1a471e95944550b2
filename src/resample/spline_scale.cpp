// The spline scalers: scale_b, scale_bw, scale_b2 (jittered) and scale_phase.
#include "resample/grid_resampler.h"
#include "core/interface.h"
#include "resample/jitter.h"
#include "resample/resample_frame.h"
#include "resample/spline_core.h"

namespace quorvel {

namespace {

// Degree and jitter are both template parameters of the work below, so each pairing that is used
// gets its own instantiation of resample_grid.
template <class Jitter>
void spline_grid(int degree, MatrixView c, GridAxis cols, GridAxis rows, bool range_test, const Jitter& jitter,
                 double* out) {
  // The returned bool is dropped: a degree outside 1 to 9 would leave `out` unwritten without an
  // error, so callers must settle the degree first.
  with_spline_degree(degree, [&](auto spline) {
    resample_grid<decltype(spline)>(c, cols, rows, range_test, jitter, out);
  });
}

// The arguments every spline scaler starts with, checked in argument order.
struct SplineSource {
  // Only the dimensions of M travel on to the scalers; the values they sample come from
  // `coefficients`.
  SourceSize size;
  MatrixView coefficients;
};

SplineSource spline_source(SEXP M, SEXP coefficients) {
  const SourceSize size = source_size(M);
  return {size, coefficient_matrix(coefficients, size)};
}

// Scales to a target size; `make_jitter` reads the masks once that size is known.
template <class MakeJitter>
SEXP scale_to_target(SEXP M, SEXP coefficients, SEXP size, SEXP degree, SEXP sd, MakeJitter&& make_jitter) {
  // Arguments are read in signature order, with any masks last through make_jitter, so when
  // several are bad the earliest one decides the error.
  const SplineSource source = spline_source(M, coefficients);
  const auto [rows, cols] = target_size(size);
  const int n = resampler_degree(degree);
  const double sigma = read_double(sd, "sd");
  const auto jitter = make_jitter(sigma, rows, cols);
  require_samples(source.size.nrow, source.size.ncol, rows, cols);
  cpp11::sexp result = new_double_matrix(rows, cols);
  // Declared after `result` and so destroyed before it: the scope closes while `result` still
  // protects the matrix.
  const RngScope rng;
  // The column axis goes first. Both axes have the same type, so a swap would compile unnoticed.
  // Scaling 5 columns to 9 gives a step of 4 / 8 = 0.5, hence positions 0, 0.5, … 4.
  spline_grid(n, source.coefficients, end_to_end_grid(source.size.ncol, cols),
              end_to_end_grid(source.size.nrow, rows), false, jitter, REAL(result));
  return result;
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP scale_b(SEXP M, SEXP coefficients, SEXP size, SEXP degree, SEXP sd) {
  QUORVEL_BEGIN
  return scale_to_target(M, coefficients, size, degree, sd,
                         [](double sigma, int, int) { return NormalJitter{sigma}; });
  QUORVEL_END
}

QUORVEL_EXPORT SEXP scale_b2(SEXP M, SEXP coefficients, SEXP size, SEXP degree, SEXP sd, SEXP row_mask,
                             SEXP col_mask) {
  QUORVEL_BEGIN
  return scale_to_target(M, coefficients, size, degree, sd, [&](double sigma, int rows, int cols) {
    return MaskedJitter{damped_draws(sigma, row_mask, col_mask, rows, cols), rows};
  });
  QUORVEL_END
}

QUORVEL_EXPORT SEXP scale_bw(SEXP M, SEXP coefficients, SEXP step, SEXP degree, SEXP sd) {
  QUORVEL_BEGIN
  const SplineSource source = spline_source(M, coefficients);
  const double spacing = read_double(step, "step");
  const int n = resampler_degree(degree);
  const double sigma = read_double(sd, "sd");
  const int rows = source.size.nrow, cols = source.size.ncol;
  cpp11::sexp result = new_double_matrix(rows, cols);
  const RngScope rng;
  // The output keeps the source size, so the step decides how much of the source is covered. Over
  // 5 columns, step 0.5 reaches only position 2, while step 2 runs to 8, past the last sample at
  // 4.
  spline_grid(n, source.coefficients, GridAxis{cols, spacing, 0.0}, GridAxis{rows, spacing, 0.0}, true,
              NormalJitter{sigma}, REAL(result));
  return result;
  QUORVEL_END
}

QUORVEL_EXPORT SEXP scale_phase(SEXP M, SEXP coefficients, SEXP degree) {
  QUORVEL_BEGIN
  const SplineSource source = spline_source(M, coefficients);
  const int n = resampler_degree(degree);
  const int H = source.size.nrow, W = source.size.ncol;
  // Must precede the size arithmetic: an empty side would give 2 · 0 − 1 = −1.
  require_source_samples(H, W);
  if (H > 1073741824 || W > 1073741824) fail("M is too large to double its size");
  const int rows = 2 * H - 1, cols = 2 * W - 1;
  cpp11::sexp result = new_double_matrix(rows, cols);
  // Half steps shifted by a quarter sample; one source sample gives one output
  // sample, at 0.25.
  auto shifted = [](int n_src, int n_out) {
    // With n_out = 2 · n_src − 1 the step is exactly 0.5. Three samples give 0.25, 0.75, 1.25,
    // 1.75 and 2.25, the last a quarter beyond the final sample at 2.
    GridAxis grid = end_to_end_grid(n_src, n_out);
    grid.shift = 0.25;
    return grid;
  };
  spline_grid(n, source.coefficients, shifted(W, cols), shifted(H, rows), false, NoJitter{}, REAL(result));
  return result;
  QUORVEL_END
}
