#include "core/matrix_frame.h"

#include "core/messages.h"

#include <R_ext/Random.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace quorvel {

void require_matrix(SEXP M) {
  if (!Rf_isMatrix(M)) fail(msg::not_a_matrix);
}

void require_integer(SEXP x, const char* message) {
  if (!Rf_isInteger(x)) fail(message);
}

namespace {

void require_length(SEXP x, R_xlen_t n, const char* what) {
  const R_xlen_t have = Rf_xlength(x);
  if (have >= n) return;
  if (n == 1) fail(std::string(what) + " must not be empty");
  fail(std::string(what) + " must have " + std::to_string(n) + " elements");
}

// Scalars are read element by element, so that a compact sequence such as
// 3:1000000002 is never expanded into memory. A vector of the wrong storage
// type is refused by R's own accessor with R's own message; through safe[]
// that refusal unwinds our frames before it reaches R.
int integer_at(SEXP x, R_xlen_t i) {
  if (TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) cpp11::safe[INTEGER](x);
  return INTEGER_ELT(x, i);
}

double real_at(SEXP x, R_xlen_t i) {
  if (TYPEOF(x) != REALSXP) cpp11::safe[REAL](x);
  return REAL_ELT(x, i);
}

}  // namespace

int read_int(SEXP x, const char* what) {
  require_length(x, 1, what);
  return integer_at(x, 0);
}

std::pair<int, int> read_int_pair(SEXP x, const char* what) {
  require_length(x, 2, what);
  return {integer_at(x, 0), integer_at(x, 1)};
}

double read_double(SEXP x, const char* what) {
  require_length(x, 1, what);
  return real_at(x, 0);
}

int read_window_size(SEXP w) {
  const int size = read_int(w, "window size");
  if (size == NA_INTEGER) fail(msg::window_na);
  return size;
}

void check_square_window(int w, int nrow, int ncol) {
  if (w > ncol || w > nrow) fail(msg::window_too_big);
  if (w % 2 == 0) fail(msg::window_even);
  if (w < 1) fail(msg::window_below_one);
}

std::pair<int, int> matrix_dims(SEXP M) {
  const int* d = INTEGER(Rf_getAttrib(M, R_DimSymbol));
  // R never makes such a matrix, but unserialize() of a damaged or crafted
  // file can; every kernel indexes by the dims, so they must cover the data.
  if (d[0] < 0 || d[1] < 0 || Rf_xlength(M) != R_xlen_t(d[0]) * d[1])
    fail("matrix length does not match its dimensions");
  return {d[0], d[1]};
}

namespace {

// The doubles of x: its own data, or those of a coerced copy kept in `owned`.
const double* numeric_data(SEXP x, cpp11::sexp& owned, const char* refusal) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return REAL(x);
    case INTSXP:
    case LGLSXP:
      owned = cpp11::safe[Rf_coerceVector](x, REALSXP);
      return REAL(owned);
    default:
      fail(refusal);
  }
}

}  // namespace

NumericMatrix::NumericMatrix(SEXP M) : data_(numeric_data(M, owned_, "M must be a numeric matrix")) {
  const auto [nrow, ncol] = matrix_dims(M);
  nrow_ = nrow;
  ncol_ = ncol;
}

MatrixView require_double_matrix(SEXP x, const char* what) {
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP) fail(std::string(what) + " must be a numeric matrix");
  const auto [nrow, ncol] = matrix_dims(x);
  return {REAL(x), nrow, ncol};
}

NumericVector::NumericVector(SEXP x)
    : data_(numeric_data(x, owned_, "coefficients must be numeric")), size_(Rf_xlength(x)) {}

void advise_huge_pages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t(1) << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
  // Advice only: where the kernel refuses it the pages are simply small.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

cpp11::sexp new_matrix(SEXPTYPE type, int nrow, int ncol) {
  cpp11::sexp result = cpp11::safe[Rf_allocMatrix](type, nrow, ncol);
  const std::size_t n = std::size_t(Rf_xlength(result));
  if (type == REALSXP) advise_huge_pages(REAL(result), n * sizeof(double));
  if (type == INTSXP) advise_huge_pages(INTEGER(result), n * sizeof(int));
  return result;
}

cpp11::sexp new_strings(std::initializer_list<const char*> strings) {
  cpp11::sexp out = cpp11::safe[Rf_allocVector](STRSXP, R_xlen_t(strings.size()));
  R_xlen_t i = 0;
  for (const char* s : strings) SET_STRING_ELT(out, i++, cpp11::safe[Rf_mkChar](s));
  return out;
}

cpp11::sexp new_list(std::initializer_list<SEXP> elements) {
  cpp11::sexp out = cpp11::safe[Rf_allocVector](VECSXP, R_xlen_t(elements.size()));
  R_xlen_t i = 0;
  for (SEXP e : elements) SET_VECTOR_ELT(out, i++, e);
  return out;
}

RngScope::RngScope() : uncaught_(std::uncaught_exceptions()) { cpp11::safe[GetRNGstate](); }

RngScope::~RngScope() {
  if (std::uncaught_exceptions() == uncaught_) PutRNGstate();
}

}  // namespace quorvel
