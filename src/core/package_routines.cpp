/*
 * Lets R change the thread count and PNG compression level, each setter checking its argument
 * before touching the setting and returning the previous value, and stop the threads.
 */
#include "core/package_routines.h"

#include "codecs/png/png_compression.h"
#include "core/threads.h"

#include <cmath>

namespace {

// The one number in `value` if it is a whole number from `min` to `max`; NaN otherwise.
double whole_number(SEXP value, double min, double max) {
  const bool number = Rf_length(value) == 1 && (Rf_isInteger(value) || Rf_isReal(value));
  // An NA also turns into a NaN here, so it is refused like a wrong type or length.
  const double n = number ? Rf_asReal(value) : NAN;
  // Comparisons with NaN are false, so NaN falls through to NAN; 2.5 fails against its floor, 2.
  return n >= min && n <= max && n == std::floor(n) ? n : NAN;
}

}  // namespace

SEXP set_threads(SEXP count) {
  QUORVEL_BEGIN
  const double n = whole_number(count, 1, 1024);
  if (std::isnan(n)) quorvel::fail("thread count must be a whole number from 1 to 1024");
  const int before = quorvel::thread_count();
  quorvel::set_thread_count(int(n));
  return Rf_ScalarInteger(before);
  QUORVEL_END
}

SEXP stop_threads() {
  QUORVEL_BEGIN
  quorvel::stop_threads();
  return R_NilValue;
  QUORVEL_END
}

SEXP set_png_compression(SEXP level) {
  QUORVEL_BEGIN
  const double n = whole_number(level, quorvel::png_min_compression, quorvel::png_max_compression);
  if (std::isnan(n)) quorvel::fail("PNG compression must be a whole number from 0 to 9");
  // Read before the setter overwrites it.
  const int before = quorvel::png_compression();
  quorvel::set_png_compression(int(n));
  return Rf_ScalarInteger(before);
  QUORVEL_END
}
