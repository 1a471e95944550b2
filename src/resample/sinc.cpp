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

namespace {

// line[j] += w · source[j], j = 0 … n − 1.
void add_weighted(double* line, const double* source, double w, int n) {
  for (int j = 0; j < n; ++j) line[j] += w * source[j];
}

// Σ w[m] · line[idx[m]], ascending m from 0.0.
double tap_sum(const double* line, const int* idx, const double* w, int N) {
  double sum = 0.0;
  for (int m = 0; m < N; ++m) sum += w[m] * line[idx[m]];
  return sum;
}

// The row taps of the whole grid (`all` of them, else none: each block makes
// its own).
struct RowTaps {
  const int* index;
  const double* weight;
};

// Output columns first … end − 1, in blocks of col_block: the rows pass fills
// an intermediate of in.nrow rows for a block, the columns pass turns it into
// output columns.
void sinc_columns(MatrixView in, GridAxis p, GridAxis q, int N, int col_block, int row_block, RowTaps all,
                  int first, int end, double* out) {
  const int H = in.nrow, W = in.ncol, rows = q.count;
  std::vector<double> inter(std::size_t(H) * std::size_t(col_block));
  std::vector<int> index(static_cast<std::size_t>(N));
  std::vector<double> weight(static_cast<std::size_t>(N));
  const bool own_taps = all.index == nullptr;
  std::vector<int> row_index(own_taps ? std::size_t(row_block) * std::size_t(N) : 0);
  std::vector<double> row_weight(row_index.size());
  WorkPoll poll;
  // Plain loops (64-bit steps, as for_each_block takes them): the sums keep
  // their pointers in registers.
  for (index_t c0 = first; c0 < end; c0 += col_block) {
    const int block_cols = block_length(c0, col_block, end);
    for (int g = 0; g < block_cols; ++g) {
      sinc_taps(p[c0 + g], W, N, index.data(), weight.data());
      poll.add(N);
      double* line = inter.data() + index_t(g) * H;
      std::fill(line, line + H, 0.0);
      for (int m = 0; m < N; ++m) {
        add_weighted(line, in.data + index_t(index[std::size_t(m)]) * H, weight[std::size_t(m)], H);
        poll.add(H);
      }
    }
    for (index_t r0 = 0; r0 < rows; r0 += row_block) {
      const int count = block_length(r0, row_block, rows);
      const int* taps_index = all.index + r0 * N;
      const double* taps_weight = all.weight + r0 * N;
      if (own_taps) {
        for (int b = 0; b < count; ++b) {
          sinc_taps(q[r0 + b], H, N, row_index.data() + index_t(b) * N, row_weight.data() + index_t(b) * N);
          poll.add(N);
        }
        taps_index = row_index.data();
        taps_weight = row_weight.data();
      }
      for (int g = 0; g < block_cols; ++g) {
        const double* line = inter.data() + index_t(g) * H;
        double* column = out + (c0 + g) * rows + r0;
        for (int b = 0; b < count; ++b)
          column[b] = tap_sum(line, taps_index + index_t(b) * N, taps_weight + index_t(b) * N, N);
        poll.add(index_t(count) * N);
      }
    }
  }
}

}  // namespace

// Blocks of output columns over the pool, each piece with its own
// intermediate: each intermediate and output value is exactly the sum of the
// two-pass scheme.
void sinc_scale_kernel(MatrixView in, int rows, int cols, int N, double* out, std::int64_t budget_bytes) {
  if (rows == 0 || cols == 0) return;
  const int H = in.nrow, W = in.ncol;
  const GridAxis p = end_to_end_grid(W, cols), q = end_to_end_grid(H, rows);
  const SincScratch scratch = sinc_scratch(H, rows, cols, N, budget_bytes);
  const index_t tap_bytes = index_t(sizeof(int) + sizeof(double)) * N;
  // On several threads every piece would make the row taps again: made once
  // where the budget allows, as they are for several column blocks.
  const bool all_rows = scratch.all_rows || (thread_count() > 1 && index_t(rows) * tap_bytes <= budget_bytes);
  std::vector<int> row_index(all_rows ? std::size_t(rows) * std::size_t(N) : 0);
  std::vector<double> row_weight(row_index.size());
  for (int r = 0; r < int(row_index.size() / std::max<std::size_t>(1, std::size_t(N))); ++r)
    sinc_taps(q[r], H, N, row_index.data() + index_t(r) * N, row_weight.data() + index_t(r) * N);
  const RowTaps all{all_rows ? row_index.data() : nullptr, row_weight.data()};
  parallel_range(0, cols, (index_t(H) + rows) * std::max(N, 1), [&](index_t first, index_t end) {
    const int block = int(std::min<index_t>(scratch.col_block, end - first));
    sinc_columns(in, p, q, N, block, scratch.row_block, all, int(first), int(end), out);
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
