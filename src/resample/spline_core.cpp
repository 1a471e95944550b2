#include "resample/spline_core.h"
#include "core/blocks.h"
#include "core/interface.h"

#include "core/interrupt.h"
#include "core/threads.h"
#include "core/messages.h"
#include "resample/resample_frame.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {

namespace {

// Poles by degree, in order of application. Degrees 2 to 5 are their closed
// forms evaluated in double precision (not the nearest doubles to the roots).
constexpr double poles2[] = {-0.17157287525380971};
constexpr double poles3[] = {-0.26794919243112281};
constexpr double poles4[] = {-0.36134122590021178, -0.013725429297341663};
constexpr double poles5[] = {-0.43057534709997825, -0.043096288203263278};
constexpr double poles6[] = {-0.48829458930304476, -0.081679271076237514, -0.0014141518083258177};
constexpr double poles7[] = {-0.53528043079643817, -0.12255461519232669, -0.0091486948096082769};
constexpr double poles8[] = {-0.57468690924876542, -0.16303526929728093, -0.02363229469484485,
                             -0.00015382131064169092};
constexpr double poles9[] = {-0.60799738916862578, -0.20175052019315323, -0.043222608540481752,
                             -0.0021213069031808182};

// ln of the admissible relative error (2^−52) of the truncated causal sum.
constexpr double log_tolerance = -36.04365338911715;

double gain(const double* poles, int count) {
  double lambda = 1.0;
  for (int k = 0; k < count; ++k) lambda = lambda * (1.0 - poles[k]) * (1.0 - 1.0 / poles[k]);
  return lambda;
}

int horizon(double z) { return int(std::ceil(log_tolerance / std::log(std::fabs(z)))); }

// `count` lines of `length` samples side by side: sample n of line l is
// base[l * line_stride + n * step]. Every line gets exactly PrefilterLine's
// arithmetic for one pole; the inner loops run across lines, which are
// independent, so that they vectorise or at least overlap.
// `step_poll`, where given, counts the work step by step (the rows pass runs
// every row at once, so that one step is a whole column).
void causal_anticausal(double* base, int count, index_t line_stride, int length, index_t step, double z,
                       WorkPoll* step_poll) {
  auto at = [&](int n) { return base + index_t(n) * step; };
  const int h = horizon(z);
  double* first = at(0);
  double* last = at(length - 1);
  if (h < length) {
    double zn = z;
    for (int n = 1; n < h; ++n) {
      const double* v = at(n);
      for (int l = 0; l < count; ++l) first[l * line_stride] += zn * v[l * line_stride];
      zn *= z;
    }
  } else {
    double z2n = std::pow(z, double(length - 1));
    for (int l = 0; l < count; ++l) first[l * line_stride] = first[l * line_stride] + z2n * last[l * line_stride];
    double zn = z;
    if (length - 1 >= 2) {
      const double iz = 1.0 / z;
      z2n = iz * z2n * z2n;
      for (int n = 1; n <= length - 2; ++n) {
        const double* v = at(n);
        const double a = zn + z2n;
        for (int l = 0; l < count; ++l) first[l * line_stride] += a * v[l * line_stride];
        zn = zn * z;
        z2n = z2n * iz;
      }
    }
    const double d = 1.0 - zn * zn;
    for (int l = 0; l < count; ++l) first[l * line_stride] = first[l * line_stride] / d;
  }
  for (int n = 1; n < length; ++n) {
    double* v = at(n);
    const double* p = at(n - 1);
    for (int l = 0; l < count; ++l) v[l * line_stride] = v[l * line_stride] + z * p[l * line_stride];
    if (step_poll != nullptr) step_poll->add(count);
  }
  const double c = z / (z * z - 1.0);
  const double* before_last = at(length - 2);
  for (int l = 0; l < count; ++l)
    last[l * line_stride] = c * (z * before_last[l * line_stride] + last[l * line_stride]);
  for (int n = length - 2; n >= 0; --n) {
    double* v = at(n);
    const double* next = at(n + 1);
    for (int l = 0; l < count; ++l) v[l * line_stride] = z * (next[l * line_stride] - v[l * line_stride]);
    if (step_poll != nullptr) step_poll->add(count);
  }
}

void prefilter_lines(double* base, int count, index_t line_stride, int length, index_t step, const double* poles,
                     int pole_count, WorkPoll* step_poll) {
  if (length <= 1 || count <= 0) return;
  const double lambda = gain(poles, pole_count);
  for (int n = 0; n < length; ++n) {
    double* v = base + index_t(n) * step;
    for (int l = 0; l < count; ++l) v[l * line_stride] = v[l * line_stride] * lambda;
  }
  for (int k = 0; k < pole_count; ++k) causal_anticausal(base, count, line_stride, length, step, poles[k], step_poll);
}

}  // namespace

void PrefilterLine(double* line, int length, const double* poles, int pole_count) {
  prefilter_lines(line, 1, 1, length, 1, poles, pole_count, nullptr);
}

bool spline_poles(int degree, const double** poles, int* count) {
  switch (degree) {
    case 2: *poles = poles2; *count = 1; return true;
    case 3: *poles = poles3; *count = 1; return true;
    case 4: *poles = poles4; *count = 2; return true;
    case 5: *poles = poles5; *count = 2; return true;
    case 6: *poles = poles6; *count = 3; return true;
    case 7: *poles = poles7; *count = 3; return true;
    case 8: *poles = poles8; *count = 4; return true;
    case 9: *poles = poles9; *count = 4; return true;
    default: return false;
  }
}

void bspline_coefficients_kernel(MatrixView in, const double* poles, int pole_count, double* out) {
  std::copy(in.data, in.data + in.size(), out);
  const int H = in.nrow, W = in.ncol;
  const index_t line_work = index_t(4) * pole_count;
  // Rows: bands of rows side by side, so every step walks down the band's
  // part of whole columns; narrower bands measured slower than one thread.
  constexpr index_t band_rows = 256;
  parallel_for(H, std::max<index_t>(band_rows, min_piece_for(line_work * W)), [&](index_t first, index_t end) {
    WorkPoll poll;
    prefilter_lines(out + first, int(end - first), 1, W, H, poles, pole_count, &poll);
  });
  // Columns: contiguous lines, a few at a time so that their recursions
  // overlap; counted per batch, or step by step where the columns are long.
  constexpr int batch = 8;
  const bool long_columns = index_t(batch) * H > WorkPoll::grain;
  parallel_range(0, W, line_work * H, [&](index_t first, index_t end) {
    WorkPoll poll;
    for_each_block(int(first), int(end), batch, [&](int k, int lines) {
      prefilter_lines(out + index_t(k) * H, lines, H, H, 1, poles, pole_count, long_columns ? &poll : nullptr);
      if (!long_columns) poll.add(index_t(lines) * H * 4 * pole_count);
    });
  });
}

double spline_value(MatrixView c, double x, double y, int degree) {
  double value = 0.0;
  with_spline_degree(degree, [&](auto spline) { value = interpolate<decltype(spline)>(c, x, y); });
  return value;
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP bspline_coefficients(SEXP image, SEXP degree) {
  QUORVEL_BEGIN
  const int n = read_int(degree, "degree");
  const MatrixView in = require_double_matrix(image, "image");
  cpp11::sexp result = new_double_matrix(in.nrow, in.ncol);
  const double* poles = nullptr;
  int pole_count = 0;
  if (!spline_poles(n, &poles, &pole_count)) fail(msg::invalid_spline_degree);
  bspline_coefficients_kernel(in, poles, pole_count, REAL(result));
  return result;
  QUORVEL_END
}

// Native callers get the documented behaviour for a bad degree: the message on
// standard output (R's console, which is standard output outside a GUI and
// honours sink()) and 0.0. A coefficient object that cannot hold width × height
// doubles gives NaN instead of a read outside it.
QUORVEL_EXPORT double InterpolatedValue(SEXP coefficients, int width, int height, double x, double y, int degree) {
  if (!valid_spline_degree(degree)) {
    Rprintf("%s", msg::invalid_spline_degree);
    return 0.0;
  }
  MatrixView c;
  if (!native_matrix(coefficients, width, height, &c)) return NAN;
  return spline_value(c, x, y, degree);
}
