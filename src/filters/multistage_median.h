// Multistage median: medians over one-pixel-wide lines through the centre,
// combined with the centre value in medians of three.
#pragma once

#include "core/matrix_view.h"

#include <cstddef>

namespace quorvel {

// Lines of up to this many values go through a sorting network, neighbouring
// pixels side by side; longer ones select per pixel. The limit bounds the
// size of the network, it is not where the two cross: bench/kernel_bench.cpp
// times both ways at 125 and 129 values per line ("kernel m_median_filter
// w=63 form=1 …" and w=65), and the network is the faster on both sides.
constexpr std::size_t multistage_network_limit = 128;

// Writes the interior of `out` for window size w. Four-line form: medians of
// the horizontal, vertical, diagonal and anti-diagonal lines; two-window form:
// medians of the cross and of the two diagonals (2w − 1 values each).
// `network_limit` moves the limit above, for the benchmark.
void multistage_median_interior(MatrixView in, int w, bool two_windows, double* out,
                                std::size_t network_limit = multistage_network_limit);

}  // namespace quorvel
