/*
 * Computes the sample variance of each w × w window in two passes, first the mean and then the
 * squared deviations from it. The entry point hands the interior routine to the shared
 * square-window frame, requesting a zeroed border. That routine builds one offset table and splits
 * the columns into slices, whose kernels only read the table.
 */
#include "filters/local_variance.h"
#include "core/interface.h"

#include <vector>

#include "core/window_frame.h"
#include "core/lanes.h"
#include "core/threads.h"

namespace quorvel {

namespace {

template <class T>
QUORVEL_LANE_INLINE T window_variance(const double* centre, const index_t* offsets, std::size_t n) {
  T total = splat<T>(0.0);
  for (std::size_t m = 0; m < n; ++m) total = total + load<T>(centre + offsets[m]);
  const T mean = total / double(n);
  T squares = splat<T>(0.0);
  for (std::size_t m = 0; m < n; ++m) {
    const T d = load<T>(centre + offsets[m]) - mean;
    squares = squares + d * d;
  }
  // Dividing by n − 1 gives the sample variance: a 3 × 3 window averages over 9 but divides by 8
  // here.
  return squares / double(n - 1);
}

QUORVEL_AVX2_CLONES void local_variance_slice(MatrixView in, int w, const index_t* off, double* out) {
  const std::size_t n = std::size_t(w) * std::size_t(w);
  const int h = (w - 1) / 2;
  for_each_interior_group(in.nrow, in.ncol, h, h, 2 * index_t(n), [&](index_t idx, auto pixels) QUORVEL_LAMBDA_INLINE {
    store(out + idx, window_variance<decltype(pixels)>(in.data + idx, off, n));
  });
}

}  // namespace

void local_variance_interior(MatrixView in, int w, double* out) {
  // Sharing one table across slices relies on each slice keeping the full matrix's column stride,
  // in.nrow.
  const std::vector<index_t> offsets = square_window_offsets(w, in.nrow);
  const int h = (w - 1) / 2;
  split_interior_columns(in, h, out, index_t(in.nrow - 2 * h) * 2 * index_t(offsets.size()),
                         [&](MatrixView slice, double* slice_out) {
                           opaque_kernel(local_variance_slice)(slice, w, offsets.data(), slice_out);
                         });
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP local_variance(SEXP M, SEXP w) {
  QUORVEL_BEGIN
  return square_window_result(square_window_call(M, w), BorderBand::zeroed, local_variance_interior);
  QUORVEL_END
}
