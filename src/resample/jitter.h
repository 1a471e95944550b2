// Displacements of the sampling positions of one output column, drawn from R's
// generator in the documented order: per element the column displacement
// first, then the row displacement, rows ascending. Callers hold an RngScope.
#pragma once

#include "core/interrupt.h"
#include "core/threads.h"
#include "resample/resample_frame.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

// R's normal generator, declared here rather than through Rmath.h, whose
// unprefixed macros (beta, sign, ...) would leak into every C++ name after it.
extern "C" double Rf_rnorm(double mean, double sd);

namespace quorvel {

// One displacement: Rf_rnorm itself, not sd * norm_rand(), because R returns
// the mean without drawing when sd is 0 (or NaN, negative, infinite) and the
// seeds callers rely on follow R's own rule. For sd == 0 that answer, 0.0 and
// an untouched generator, is given here without the call: an unjittered
// scaling would otherwise spend most of its time asking.
inline double normal_draw(double sd) { return sd == 0.0 ? 0.0 : Rf_rnorm(0.0, sd); }

// The jitter of the scalers (resample_grid): moves(k) tells, without drawing,
// whether output column k moves at all; fill(k, r0, n, dx, dy) draws the
// displacements of its rows r0 … r0 + n − 1; asks_generator() whether fill
// calls R's generator, and so must run on the calling thread only.
struct NormalJitter {
  double sd;
  bool asks_generator() const { return sd != 0.0; }
  bool moves(int) const { return sd != 0.0; }
  void fill(int, int, int n, double* dx, double* dy) const {
    for (int b = 0; b < n; ++b) {
      dx[b] = Rf_rnorm(0.0, sd);
      dy[b] = Rf_rnorm(0.0, sd);
    }
  }
};

// Two draws for one output element (r, k), the column displacement first,
// turned by `turn` (d1, d2) → (ex, ey) where a variant turns them, then damped
// by 1 − mask / 255: the column mask scales ex, the row mask ey.
struct DampedDraws {
  double sd;
  Mask row_mask;
  Mask col_mask;

  template <class Turn>
  std::pair<double, double> at(int r, int k, Turn&& turn) const {
    const double d1 = normal_draw(sd);
    const double d2 = normal_draw(sd);
    const auto [ex, ey] = turn(d1, d2);
    return {col_mask.factor(r, k) * ex, row_mask.factor(r, k) * ey};
  }

  std::pair<double, double> at(int r, int k) const {
    return at(r, k, [](double d1, double d2) { return std::pair<double, double>{d1, d2}; });
  }
};

// The masks of a damped variant, read in argument order (row mask first);
// both must cover the rows × cols output.
inline DampedDraws damped_draws(double sd, SEXP row_mask, SEXP col_mask, int rows, int cols) {
  const Mask row = mask_matrix(row_mask, "row mask", rows, cols);
  const Mask col = mask_matrix(col_mask, "column mask", rows, cols);
  return {sd, row, col};
}

// The scalers' damped jitter. Without draws (sd 0) a column still moves where
// a mask value is not finite: its factor times 0 is NaN.
struct MaskedJitter {
  DampedDraws draws;
  int rows;
  bool asks_generator() const { return draws.sd != 0.0; }
  bool moves(int k) const {
    if (draws.sd != 0.0) return true;
    for (const Mask& m : {draws.row_mask, draws.col_mask}) {
      const double* column = m.data + index_t(k) * m.nrow;
      for (int r = 0; r < rows; ++r)
        if (!std::isfinite(column[r])) return true;
    }
    return false;
  }
  void fill(int k, int r0, int n, double* dx, double* dy) const {
    for (int b = 0; b < n; ++b) std::tie(dx[b], dy[b]) = draws.at(r0 + b, k);
  }
};

struct NoJitter {
  bool asks_generator() const { return false; }
  bool moves(int) const { return false; }
  void fill(int, int, int, double*, double*) const {}
};

}  // namespace quorvel

namespace quorvel {

// Elements drawn at a time where the displacements come from R's generator
// (drawn_blocks): a few milliseconds of evaluation, two blocks of scratch.
inline constexpr index_t drawn_block = index_t(1) << 16;

// The displacements of a block of elements, in element order.
struct Displacements {
  std::vector<double> dx, dy;
};

// Elements 0 … total − 1 in ascending blocks of `block`: draw(e0, n, d)
// fills, on the calling thread and in element order, the displacements of
// elements e0 … e0 + n − 1 (d.dx[e − e0], d.dy[e − e0]); evaluate(e0, begin,
// end, d) then computes elements begin … end − 1 of that block on the pool,
// an element costing `element_work`. The calling thread draws the next block
// while the workers evaluate the current one, so the generator's order is
// that of one thread and its cost mostly hidden; two blocks of scratch. A
// block is a few milliseconds of work: the calling thread polls between them.
template <class Draw, class Evaluate>
void drawn_blocks(index_t total, index_t block, index_t element_work, Draw&& draw, Evaluate&& evaluate) {
  if (total <= 0) return;
  const std::size_t size = std::size_t(std::min(block, total));
  Displacements current{std::vector<double>(size), std::vector<double>(size)};
  Displacements next{std::vector<double>(size), std::vector<double>(size)};
  WorkPoll poll;
  index_t start = 0, n = std::min(block, total);
  draw(start, n, current);
  while (start < total) {
    const index_t following = start + n, m = std::min(block, total - following);
    parallel_for(
        n, min_piece_for(element_work),
        [&](index_t begin, index_t end) { evaluate(start, start + begin, start + end, current); },
        [&] {
          if (m > 0) draw(following, m, next);
        });
    poll.add(n * element_work);
    std::swap(current, next);
    start = following;
    n = m;
  }
}

}  // namespace quorvel
