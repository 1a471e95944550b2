// What the rank-kernel tests share: a test matrix, and the rule by which a
// fast result counts as the reference's.
#pragma once

#include "core/matrix_frame.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvel {
namespace rank_test {

struct TestMatrix {
  std::vector<double> data;
  int nrow, ncol;
  MatrixView view() const { return {data.data(), nrow, ncol}; }
};

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class Pred>
bool window_holds(MatrixView in, int w, index_t idx, Pred&& pred) {
  for (index_t offset : square_window_offsets(w, in.nrow))
    if (pred(in.data[idx + offset])) return true;
  return false;
}

// The fast value is right when it is the reference's double, or a zero whose
// sign some zero of the window carries while the reference gave a zero too.
inline bool acceptable(MatrixView in, int w, index_t idx, double fast, double reference) {
  if (same_bits(fast, reference)) return true;
  if (!(fast == 0 && reference == 0)) return false;
  return window_holds(in, w, idx, [fast](double x) { return x == 0 && std::signbit(x) == std::signbit(fast); });
}

}  // namespace rank_test
}  // namespace quorvel
