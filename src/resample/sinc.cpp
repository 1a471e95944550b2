// scale_sinc: separable rescaling with a truncated, unnormalised sinc kernel,
// rows first (to the target width), then columns (to the target height).
#include "resample/sinc.h"
#include "core/blocks.h"
#include "core/interface.h"
#include "core/interrupt.h"
#include "core/threads.h"
#include "resample/resample_frame.h"
#include "resample/taps.h"
#include "resample/trig.h"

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
    weight[m] = e == 0.0 ? 1.0 : sine(e) / e;
    index[m] = MirrorIndex(t, n);
  }
}

}  // namespace

SincScratch sinc_scratch(int src_rows, int rows, int cols, int N, std::int64_t budget_bytes) {
  const index_t budget = budget_bytes / index_t(sizeof(double));  // doubles
  SincScratch s;
  s.col_block = int(std::clamp(budget / src_rows, index_t(1), index_t(cols)));
  s.inter_values = std::size_t(src_rows) * std::size_t(s.col_block);
  // The columns pass walks the output column by column, so the taps of a
  // block of output rows are kept side by side; with several column blocks,
  // those of every row where the budget allows, so each is still computed once.
  s.row_block = std::max(1, std::min(rows, 4096 / std::max(N, 1)));
  const index_t tap_bytes = index_t(sizeof(int) + sizeof(double)) * N;
  s.all_rows = s.col_block < cols && index_t(rows) * tap_bytes <= budget * index_t(sizeof(double));
  s.row_tap_values = std::size_t(s.all_rows ? rows : s.row_block) * std::size_t(N);
  return s;
}

// The rows pass fills an intermediate of in.nrow rows for a block of output
// columns, the columns pass turns that block into output columns: each
// intermediate and output value is exactly the sum of the two-pass scheme.
void sinc_scale_kernel(MatrixView in, int rows, int cols, int N, double* out, std::int64_t budget_bytes) {
  if (rows == 0 || cols == 0) return;
  const int H = in.nrow, W = in.ncol;
  const GridAxis p = end_to_end_grid(W, cols), q = end_to_end_grid(H, rows);
  const SincScratch scratch = sinc_scratch(H, rows, cols, N, budget_bytes);
  const int col_block = scratch.col_block, row_block = scratch.row_block;
  const index_t tap_bytes = index_t(sizeof(int) + sizeof(double)) * N;
  // On several threads every piece would make the row taps again: made once
  // where the budget allows, as they are for several column blocks.
  const bool all_rows = scratch.all_rows || (thread_count() > 1 && index_t(rows) * tap_bytes <= budget_bytes);
  std::vector<int> row_index(all_rows ? std::size_t(rows) * std::size_t(N) : 0);
  std::vector<double> row_weight(row_index.size());
  if (all_rows)
    for (int r = 0; r < rows; ++r)
      sinc_taps(q[r], H, N, row_index.data() + index_t(r) * N, row_weight.data() + index_t(r) * N);

  // Blocks of output columns over the pool, each piece with its own
  // intermediate and taps.
  const index_t column_work = (index_t(H) + rows) * std::max(N, 1);
  parallel_range(0, cols, column_work, [&](index_t first_col, index_t end_col) {
    const int piece_block = int(std::min<index_t>(col_block, end_col - first_col));
    std::vector<double> inter(std::size_t(H) * std::size_t(piece_block));
    std::vector<int> index(static_cast<std::size_t>(N));
    std::vector<double> weight(static_cast<std::size_t>(N));
    std::vector<int> block_index(all_rows ? 0 : std::size_t(row_block) * std::size_t(N));
    std::vector<double> block_weight(block_index.size());
    WorkPoll poll;
    for_each_block(int(first_col), int(end_col), piece_block, [&](int c0, int block_cols) {
      for (int g = 0; g < block_cols; ++g) {
        sinc_taps(p[c0 + g], W, N, index.data(), weight.data());
        poll.add(N);
        double* line = inter.data() + index_t(g) * H;
        std::fill(line, line + H, 0.0);
        for (int m = 0; m < N; ++m) {
          const double* source = in.data + index_t(index[std::size_t(m)]) * H;
          const double w = weight[std::size_t(m)];
          for (int j = 0; j < H; ++j) line[j] += w * source[j];
          poll.add(H);
        }
      }
      for_each_block(rows, row_block, [&](int r0, int count) {
        const int* taps_index = row_index.data() + index_t(r0) * N;
        const double* taps_weight = row_weight.data() + index_t(r0) * N;
        if (!all_rows) {
          for (int b = 0; b < count; ++b) {
            sinc_taps(q[r0 + b], H, N, block_index.data() + index_t(b) * N, block_weight.data() + index_t(b) * N);
            poll.add(N);
          }
          taps_index = block_index.data();
          taps_weight = block_weight.data();
        }
        for (int g = 0; g < block_cols; ++g) {
          const double* line = inter.data() + index_t(g) * H;
          double* column = out + index_t(c0 + g) * rows + r0;
          for (int b = 0; b < count; ++b) {
            const int* idx = taps_index + index_t(b) * N;
            const double* w = taps_weight + index_t(b) * N;
            double sum = 0.0;
            for (int m = 0; m < N; ++m) sum += w[m] * line[idx[m]];
            column[b] = sum;
          }
          poll.add(index_t(count) * N);
        }
      });
    });
  });
}

}  // namespace quorvel

using namespace quorvel;

QUORVEL_EXPORT SEXP scale_sinc(SEXP image, SEXP size, SEXP taps) {
  QUORVEL_BEGIN
  const MatrixView in = require_double_matrix(image, "image");
  const auto [rows, cols] = target_size(size);
  const int N = read_int(taps, "taps");
  if (N == NA_INTEGER || N < 0) fail("taps must be a non-negative integer");
  // Each output line keeps its taps; a count far beyond any image would ask
  // for tens of gigabytes of them before the first sum.
  if (N > max_sinc_taps) fail("taps must be at most 1048576");
  require_samples(in.nrow, in.ncol, rows, cols);
  cpp11::sexp result = new_double_matrix(rows, cols);
  sinc_scale_kernel(in, rows, cols, N, REAL(result), scratch_budget(bytes_of<double>(element_count(rows, cols))));
  return result;
  QUORVEL_END
}
