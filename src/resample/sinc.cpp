// scale_sinc: separable rescaling with a truncated, unnormalised sinc kernel,
// rows first (to the target width), then columns (to the target height).
#include "resample/resample_frame.h"
#include "core/interface.h"
#include "resample/taps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;
constexpr int max_sinc_taps = 1 << 20;

// The N taps of position p on a line of n samples: indices centred on p,
// weighted by sin(e)/e with e = (t − p)·π from the unfolded index t, then folded.
// Grid positions lie in [0, n − 1], so their floors convert exactly.
void sinc_taps(double p, int n, int N, int* index, double* weight) {
  const std::int64_t first =
      N % 2 ? std::int64_t(std::floor(p + 0.5)) - N / 2 : std::int64_t(std::floor(p)) - N / 2 + 1;
  for (int m = 0; m < N; ++m) {
    const std::int64_t t = first + m;
    const double e = (double(t) - p) * pi;
    weight[m] = e == 0.0 ? 1.0 : std::sin(e) / e;
    index[m] = MirrorIndex(t, n);
  }
}

// out (rows × cols) from in, through an in.nrow × cols intermediate.
void sinc_scale_kernel(MatrixView in, int rows, int cols, int N, double* out) {
  if (rows == 0 || cols == 0) return;
  const int H = in.nrow, W = in.ncol;
  std::vector<double> inter(std::size_t(H) * std::size_t(cols));
  std::vector<int> index(static_cast<std::size_t>(N));
  std::vector<double> weight(static_cast<std::size_t>(N));

  const std::vector<double> p = grid_positions(W, cols);
  for (int k = 0; k < cols; ++k) {
    sinc_taps(p[std::size_t(k)], W, N, index.data(), weight.data());
    double* line = inter.data() + index_t(k) * H;
    std::fill(line, line + H, 0.0);
    for (int m = 0; m < N; ++m) {
      const double* source = in.data + index_t(index[m]) * H;
      const double w = weight[m];
      for (int j = 0; j < H; ++j) line[j] += w * source[j];
    }
  }

  // The column pass walks the output column by column, so the taps of a block
  // of output rows are kept side by side (each still computed once).
  const std::vector<double> q = grid_positions(H, rows);
  const int block = std::max(1, std::min(rows, 4096 / std::max(N, 1)));
  std::vector<int> block_index(std::size_t(block) * std::size_t(N));
  std::vector<double> block_weight(std::size_t(block) * std::size_t(N));
  for (int r0 = 0; r0 < rows; r0 += block) {
    const int count = std::min(block, rows - r0);
    for (int b = 0; b < count; ++b)
      sinc_taps(q[std::size_t(r0 + b)], H, N, block_index.data() + index_t(b) * N, block_weight.data() + index_t(b) * N);
    for (int k = 0; k < cols; ++k) {
      const double* line = inter.data() + index_t(k) * H;
      double* column = out + index_t(k) * rows + r0;
      for (int b = 0; b < count; ++b) {
        const int* idx = block_index.data() + index_t(b) * N;
        const double* w = block_weight.data() + index_t(b) * N;
        double sum = 0.0;
        for (int m = 0; m < N; ++m) sum += w[m] * line[idx[m]];
        column[b] = sum;
      }
    }
  }
}

}  // namespace

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP scale_sinc(SEXP image, SEXP size, SEXP taps) {
  BEGIN_CPP11
  const MatrixView in = require_double_matrix(image, "image");
  const auto [rows, cols] = target_size(size);
  const int N = read_int(taps, "taps");
  if (N == NA_INTEGER || N < 0) fail("taps must be a non-negative integer");
  // Each output line keeps its taps; a count far beyond any image would ask
  // for tens of gigabytes of them before the first sum.
  if (N > max_sinc_taps) fail("taps must be at most 1048576");
  require_samples(in.nrow, in.ncol, rows, cols);
  cpp11::sexp result = new_double_matrix(rows, cols);
  sinc_scale_kernel(in, rows, cols, N, REAL(result));
  return result;
  END_CPP11
}
