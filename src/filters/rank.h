// Square-window rank filters. Every kernel writes the interior of `out`; the
// entry points copy the border band.
#pragma once

#include "core/matrix_view.h"

namespace quorvel {

// Order statistic of 0-based rank `rank` (NaN and NA last) of every window.
void order_statistic_filter(MatrixView in, int w, index_t rank, double* out);

// Running maximum in window-table order: seeded with the top-left value,
// replaced only by strictly greater values (so NaN elsewhere is passed over).
void running_max_filter(MatrixView in, int w, double* out);

// The k-th smallest or k-th largest window value, whichever is nearer to the
// centre value; ties and NaN comparisons give the k-th smallest.
void minmax_snap_filter(MatrixView in, int w, index_t k, double* out);

// Reference versions: gather and select (or scan) afresh for every window.
// They define the results; the fast kernels must match them bit for bit.
void order_statistic_filter_reference(MatrixView in, int w, index_t rank, double* out);
void minmax_snap_filter_reference(MatrixView in, int w, index_t k, double* out);
void running_max_filter_reference(MatrixView in, int w, double* out);

}  // namespace quorvel
