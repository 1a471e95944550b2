// binomial_filter2: separable binomial smoothing by repeated pairwise sums.
#include "filters/linear.h"
#include "core/interface.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "core/lanes.h"
#include "core/threads.h"
#include "core/window_frame.h"

namespace quorvel {

namespace {

// Each sum as it is, or halved: halving is exact for normal numbers, so the
// halved passes give the documented sums divided by 4^(w − 1) bit for bit,
// without the sums themselves ever growing beyond the values.
template <bool Halve, class T>
QUORVEL_LANE_INLINE T pair_sum(T a, T b) {
  if constexpr (Halve) return (a + b) * 0.5;
  else return a + b;
}

// c[s] = c[s] + c[s + 1] for s = 0..length − 2, in place: every load of a run
// happens before its store, so each sum sees the values of the previous pass.
template <bool Halve>
QUORVEL_LANE_INLINE void pairwise_pass(double* c, int length) {
  index_t s = 0;
  for (; s + width<v4d> < length; s += width<v4d>)
    store(c + s, pair_sum<Halve>(load<v4d>(c + s), load<v4d>(c + s + 1)));
  for (; s + 1 < length; ++s) c[s] = pair_sum<Halve>(c[s], c[s + 1]);
}

// Copies n values; true when a finite one exceeds `limit` in magnitude.
QUORVEL_LANE_INLINE bool copy_beyond(const double* from, int n, double* to, double limit) {
  const double largest = std::numeric_limits<double>::max();
  v4l beyond = {0, 0, 0, 0};
  index_t s = 0;
  for (; s + width<v4d> <= n; s += width<v4d>) {
    const v4d x = load<v4d>(from + s);
    store(to + s, x);
    const v4d a = (v4d)((v4l)x & 0x7fffffffffffffffLL);
    beyond |= (a > limit) & (a <= largest);
  }
  bool any = (beyond[0] | beyond[1] | beyond[2] | beyond[3]) != 0;
  for (; s < n; ++s) {
    to[s] = from[s];
    const double a = std::fabs(from[s]);
    any |= a > limit && a <= largest;
  }
  return any;
}

// One column at a time: its vertical passes run in a column buffer, and the
// horizontal passes keep, per level, the previous column's partial sums. The
// additions are the same pairs as two image-sized buffers would take. Without
// halving, false (and `out` unfinished) as soon as a value is found for which
// the sums could overflow.
template <bool Halve>
QUORVEL_LANE_INLINE bool binomial_columns(MatrixView in, int w, double* out, double divisor) {
  const int h = (w - 1) / 2;
  const int packed = in.nrow - 2 * h;
  const int levels = w - 1;
  // A value v gives sums of at most |v| · 4^(w − 1), a power of two times v.
  const double limit = std::numeric_limits<double>::max() / divisor;
  std::vector<double> column(std::size_t(in.nrow));
  std::vector<double> previous(std::size_t(levels) * packed);
  WorkPoll poll;
  for (int k = 0; k < in.ncol; ++k) {
    const double* from = in.data + index_t(k) * in.nrow;
    if constexpr (Halve) std::copy(from, from + in.nrow, column.begin());
    else if (copy_beyond(from, in.nrow, column.data(), limit)) return false;
    for (int t = 0; t < levels; ++t) pairwise_pass<Halve>(column.data(), in.nrow - t);
    // column now holds level 0 of column k; level t + 1 of column k − t − 1 is
    // level t of that column plus level t of the next one.
    double* sums = column.data();
    int t = 0;
    for (; t < levels && t < k; ++t) {
      double* kept = previous.data() + std::size_t(t) * packed;
      index_t s = 0;
      for (; s + width<v4d> <= packed; s += width<v4d>) {
        const v4d left = load<v4d>(kept + s), right = load<v4d>(sums + s);
        store(kept + s, right);
        store(sums + s, pair_sum<Halve>(left, right));
      }
      for (; s < packed; ++s) {
        const double left = kept[s], right = sums[s];
        kept[s] = right;
        sums[s] = pair_sum<Halve>(left, right);
      }
    }
    poll.add(index_t(levels) * (in.nrow + packed));
    if (t < levels) {
      std::copy(sums, sums + packed, previous.begin() + std::ptrdiff_t(t) * packed);
      continue;
    }
    double* target = out + h + index_t(k - h) * in.nrow;
    if constexpr (Halve) std::copy(sums, sums + packed, target);
    else for (int s = 0; s < packed; ++s) target[s] = sums[s] / divisor;
  }
  return true;
}

QUORVEL_AVX2_CLONES bool binomial_slice(MatrixView in, int w, double* out, double divisor, bool halve) {
  if (halve) return binomial_columns<true>(in, w, out, divisor);
  return binomial_columns<false>(in, w, out, divisor);
}

}  // namespace

// The documented sums, divided by 4^(w − 1), wherever they cannot overflow;
// for values that could make them overflow anywhere in the matrix (or a
// divisor beyond the double range, w ≥ 513) the halved passes instead, in
// every slice of columns alike.
void binomial_filter_interior(MatrixView in, int w, double* out) {
  const double divisor = std::pow(2.0, 2.0 * (w - 1));
  const int h = (w - 1) / 2;
  const index_t column_work = index_t(w - 1) * 2 * in.nrow;
  const auto run = [&](bool halve) {
    std::atomic<bool> overflow{false};
    split_interior_columns(in, h, out, column_work, [&](MatrixView slice, double* slice_out) {
      if (!opaque_kernel(binomial_slice)(slice, w, slice_out, divisor, halve)) overflow.store(true);
    });
    return !overflow.load();
  };
  if (std::isfinite(divisor) && run(false)) return;
  run(true);
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP binomial_filter2(SEXP M, SEXP w) {
  QUORVEL_BEGIN
  return square_window_result(square_window_call(M, w), BorderBand::copied, binomial_filter_interior);
  QUORVEL_END
}
