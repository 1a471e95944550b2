// binomial_filter2: separable binomial smoothing by repeated pairwise sums.
#include "filters/linear.h"
#include "core/interface.h"

#include <cmath>
#include <vector>

#include "core/lanes.h"
#include "core/window_frame.h"

namespace quorvel {

namespace {

// c[s] = c[s] + c[s + 1] for s = 0..length − 2, in place: every load of a run
// happens before its store, so each sum sees the values of the previous pass.
QUORVEL_LANE_INLINE void pairwise_pass(double* c, int length) {
  int s = 0;
  for (; s + width<v4d> < length; s += width<v4d>) store(c + s, load<v4d>(c + s) + load<v4d>(c + s + 1));
  for (; s + 1 < length; ++s) c[s] = c[s] + c[s + 1];
}

}  // namespace

// Instead of two image-sized buffers, one column at a time: its vertical
// passes run in a column buffer, and the horizontal passes keep, per level,
// the previous column's partial sums. The additions are the same pairs.
QUORVEL_AVX2_CLONES void binomial_filter_interior(MatrixView in, int w, double* out) {
  const int h = (w - 1) / 2;
  const int packed = in.nrow - 2 * h;
  const int levels = w - 1;
  const double divisor = std::pow(2.0, 2.0 * (w - 1));
  std::vector<double> column(std::size_t(in.nrow));
  std::vector<double> previous(std::size_t(levels) * packed);
  for (int k = 0; k < in.ncol; ++k) {
    std::copy(in.data + index_t(k) * in.nrow, in.data + index_t(k + 1) * in.nrow, column.begin());
    for (int t = 0; t < levels; ++t) pairwise_pass(column.data(), in.nrow - t);
    // column now holds level 0 of column k; level t + 1 of column k − t − 1 is
    // level t of that column plus level t of the next one.
    double* sums = column.data();
    int t = 0;
    for (; t < levels && t < k; ++t) {
      double* kept = previous.data() + std::size_t(t) * packed;
      int s = 0;
      for (; s + width<v4d> <= packed; s += width<v4d>) {
        const v4d left = load<v4d>(kept + s), right = load<v4d>(sums + s);
        store(kept + s, right);
        store(sums + s, left + right);
      }
      for (; s < packed; ++s) {
        const double left = kept[s], right = sums[s];
        kept[s] = right;
        sums[s] = left + right;
      }
    }
    if (t < levels) {
      std::copy(sums, sums + packed, previous.begin() + std::ptrdiff_t(t) * packed);
      continue;
    }
    double* target = out + h + index_t(k - h) * in.nrow;
    for (int s = 0; s < packed; ++s) target[s] = sums[s] / divisor;
  }
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP binomial_filter2(SEXP M, SEXP w) {
  BEGIN_CPP11
  return square_window_result(square_window_call(M, w), BorderBand::copied, binomial_filter_interior);
  END_CPP11
}
