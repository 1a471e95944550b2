// The call frame shared by the matrix entry points: argument checks in their
// documented order, coercion into an owned numeric copy, result allocation,
// and (from core/matrix_view.h) the kernels' view of a matrix, window offset
// tables, interior iteration and the border band.
#pragma once

#include "core/matrix_view.h"
#include "core/r_boundary.h"

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace quorvel {

// ---- argument checks ---------------------------------------------------------

// "M must be a matrix" unless Rf_isMatrix holds.
void require_matrix(SEXP M);

// Fails with `message` unless x is an integer vector (Rf_isInteger: not a factor).
void require_integer(SEXP x, const char* message);

// Element 0 of an integer vector. The length is checked first; the type is not
// tested here, so a double is refused by R's own INTEGER accessor with R's
// message, as callers of these entry points have always seen.
int read_int(SEXP x, const char* what);

// Elements 0 and 1 of an integer vector (rows, columns), after a length check.
std::pair<int, int> read_int_pair(SEXP x, const char* what);

// Element 0 of a numeric vector, after a length check (type refused by REAL).
double read_double(SEXP x, const char* what);

// A window size that has passed require_integer: also refuses NA.
int read_window_size(SEXP w);

// Range checks of the square-window functions, in their documented order:
// larger than the matrix, even, then (our own) below 1.
void check_square_window(int w, int nrow, int ncol);

// dim attribute of a value that passed require_matrix.
std::pair<int, int> matrix_dims(SEXP M);

// ---- coercion ----------------------------------------------------------------

// A matrix argument seen as doubles. Integer (and logical) matrices are coerced
// into a copy that this object keeps protected; the argument itself is never
// modified. Other storage types are refused.
class NumericMatrix {
 public:
  explicit NumericMatrix(SEXP M);
  MatrixView view() const { return {data_, nrow_, ncol_}; }
  int nrow() const { return nrow_; }
  int ncol() const { return ncol_; }
  const double* data() const { return data_; }

 private:
  cpp11::sexp owned_;
  const double* data_;
  int nrow_;
  int ncol_;
};

// A double matrix argument that must already be numeric (no coercion): the
// resamplers' coefficient matrices and masks. `what` names it in the message.
MatrixView require_double_matrix(SEXP x, const char* what);

// A numeric vector of coefficients, integer ones coerced into an owned copy.
class NumericVector {
 public:
  explicit NumericVector(SEXP x);
  const double* data() const { return data_; }
  index_t size() const { return size_; }

 private:
  cpp11::sexp owned_;
  const double* data_;
  index_t size_;
};

// ---- results -----------------------------------------------------------------

// Advice for memory that is written in full right after allocation: huge
// pages where the system gives them spare a page fault per 4 KiB, which
// otherwise costs as much as a simple filter's arithmetic. Only the whole
// 2 MiB pages inside [data, data + bytes) are advised.
void advise_huge_pages(const void* data, std::size_t bytes);

// A fresh matrix carrying only its dim attribute.
cpp11::sexp new_matrix(SEXPTYPE type, int nrow, int ncol);
inline cpp11::sexp new_double_matrix(int nrow, int ncol) { return new_matrix(REALSXP, nrow, ncol); }

// A fresh character vector of `strings`, and a fresh list of `elements`
// (names, dimnames and classes of the list results).
cpp11::sexp new_strings(std::initializer_list<const char*> strings);
cpp11::sexp new_list(std::initializer_list<SEXP> elements);

// ---- random numbers ----------------------------------------------------------

// GetRNGstate on entry, PutRNGstate on a normal exit. On an error the state is
// left as R's own primitives leave it: not written back.
class RngScope {
 public:
  RngScope();
  ~RngScope();
  RngScope(const RngScope&) = delete;
  RngScope& operator=(const RngScope&) = delete;

 private:
  int uncaught_;
};

}  // namespace quorvel
