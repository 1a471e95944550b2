#include "core/package_routines.h"

#include "core/threads.h"

#include <cmath>

SEXP set_threads(SEXP count) {
  QUORVEL_BEGIN
  const bool whole = Rf_length(count) == 1 && (Rf_isInteger(count) || Rf_isReal(count));
  const double n = whole ? Rf_asReal(count) : NAN;
  if (!(n >= 1 && n <= 1024 && n == std::floor(n))) quorvel::fail("thread count must be a whole number from 1 to 1024");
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
