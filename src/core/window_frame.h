// The frame of the square-window entry points (rank, mean, binomial, variance,
// multistage median): the checks and reads in their documented order.
#pragma once

#include "core/matrix_frame.h"
#include "core/messages.h"

namespace quorvel {

struct SquareWindowCall {
  NumericMatrix matrix;
  int w;
  int h;
};

// 1. M is a matrix; 2. w is an integer vector; 3. w (and whatever
// `read_scalars` reads, without a type test) is read; 4. an integer M is
// coerced; 5. the window's range checks.
template <class ReadScalars>
SquareWindowCall square_window_call(SEXP M, SEXP w, ReadScalars&& read_scalars) {
  require_matrix(M);
  require_integer(w, msg::window_not_integer);
  const int size = read_window_size(w);
  read_scalars();
  NumericMatrix matrix(M);
  check_square_window(size, matrix.nrow(), matrix.ncol());
  return {std::move(matrix), size, (size - 1) / 2};
}

inline SquareWindowCall square_window_call(SEXP M, SEXP w) {
  return square_window_call(M, w, [] {});
}

enum class BorderBand { copied, zeroed };

// The result of a square-window filter: `kernel(in, w, out)` fills the
// interior, then the border band is copied from the input or zeroed.
template <class Kernel>
cpp11::sexp square_window_result(const SquareWindowCall& call, BorderBand band, Kernel&& kernel) {
  const MatrixView in = call.matrix.view();
  cpp11::sexp result = new_double_matrix(in.nrow, in.ncol);
  double* out = REAL(result);
  kernel(in, call.w, out);
  if (band == BorderBand::copied) copy_border_band(in, out, call.h, call.h);
  else zero_border_band(out, in.nrow, in.ncol, call.h, call.h);
  return result;
}

}  // namespace quorvel
