// Work split over a small fixed pool of threads, with the same bits for every
// thread count: a kernel hands parallel_for a range of independent outputs
// (rows, columns, tiles), each index is computed exactly as it would be on one
// thread, and nothing is summed across parts. The calling thread takes part.
//
// The library runs on one thread until the package's R layer sets a count
// (set_thread_count, through a registered routine). A forked child starts
// again from one thread: it never waits on threads it does not have.
//
// Workers never touch R. poll_interrupt() in a worker only looks at the pool's
// stop flag; the calling thread keeps asking R, and on an interrupt (or any
// exception, in the calling thread or a worker) the others stop at their next
// poll and the first exception by part order is rethrown on the calling
// thread, once every worker is done with the call's memory.
#pragma once

#include "core/matrix_view.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>

namespace quorvel {

int thread_count();
// At least 1; a larger count starts the missing workers at the next split.
void set_thread_count(int count);

// Joins the pool's threads (they start again when needed): before the
// library is unloaded, whose code they wait in.
void stop_threads();

// True on a pool worker (for poll_interrupt).
bool on_worker_thread();
// Thrown by poll_interrupt() in a worker once the pool was told to stop; the
// calling thread's own exception is the one that reaches R.
struct work_stopped {};
// Throws work_stopped when the current split was told to stop.
void stop_point();

namespace detail {
// Runs part(context, p) for p in [0, parts) on up to thread_count() threads;
// beside(beside_context), when given, runs first on the calling thread while
// the workers start on the parts.
void run_parts(int parts, void (*part)(void* context, int p), void* context, void (*beside)(void*) = nullptr,
               void* beside_context = nullptr);
}  // namespace detail

// Work units (about a nanosecond each) below which a piece is not worth
// handing to another thread: waking a worker and sharing the caches costs
// tens of microseconds. With pieces of this much work no filter or
// resampler measured slower on 15 threads than on one, from 256² up.
inline constexpr index_t piece_work = index_t(1) << 18;

// The least number of indices of `work_per_index` units each worth a piece.
inline index_t min_piece_for(index_t work_per_index) {
  return std::max<index_t>(1, piece_work / std::max<index_t>(work_per_index, 1));
}

// Calls body(begin, end) on consecutive pieces of [0, n) of at least
// min_piece indices each (the last may be shorter), spread over the pool.
// Small ranges, or a count of one, run inline on the calling thread.
// beside() runs on the calling thread ahead of its share of the pieces (and
// before them on one thread), while the workers start: there the caller does
// what only it may, such as drawing the next block of random numbers.
template <class Body, class Beside>
void parallel_for(index_t n, index_t min_piece, Body&& body, Beside&& beside) {
  const int threads = thread_count();
  min_piece = std::max<index_t>(min_piece, 1);
  if (threads <= 1 || n < 2 * min_piece) {
    beside();
    if (n > 0) body(index_t(0), n);
    return;
  }
  // A few pieces per thread even out pieces of unequal cost.
  const index_t most = std::max<index_t>(1, n / min_piece);
  const int parts = int(std::min<index_t>(most, index_t(threads) * 4));
  struct Context {
    std::remove_reference_t<Body>* body;
    index_t n;
    int parts;
  } context{&body, n, parts};
  detail::run_parts(
      parts,
      [](void* c, int p) {
        auto& ctx = *static_cast<Context*>(c);
        const index_t begin = ctx.n * p / ctx.parts;
        const index_t end = ctx.n * (p + 1) / ctx.parts;
        (*ctx.body)(begin, end);
      },
      &context, [](void* b) { (*static_cast<std::remove_reference_t<Beside>*>(b))(); }, &beside);
}

template <class Body>
void parallel_for(index_t n, index_t min_piece, Body&& body) {
  parallel_for(n, min_piece, body, [] {});
}

// parallel_for over [first, end) with pieces worth at least piece_work, an
// index costing `work_per_index`.
template <class Body>
void parallel_range(index_t first, index_t end, index_t work_per_index, Body&& body) {
  parallel_for(end - first, min_piece_for(work_per_index),
               [&](index_t begin, index_t stop) { body(first + begin, first + stop); });
}

// A kernel that writes only the interior of its output (columns hc …
// ncol − 1 − hc), each pixel from its own window, run on slices of those
// columns: a slice is the view of the input columns its windows read, so the
// kernel is unchanged and every pixel gets the bits it gets on one thread.
// A column of windows costs `column_work`; a slice re-reads the 2hc columns
// beside it, so slices are at least that wide. kernel(view, out) may return
// a bool (a NaN seen): the result is whether any slice returned true.
template <class Kernel>
bool split_interior_columns(MatrixView in, int hc, double* out, index_t column_work, Kernel&& kernel) {
  using Result = decltype(kernel(in, out));
  const int interior = in.ncol - 2 * hc;
  const index_t min_piece = std::max<index_t>(min_piece_for(column_work), 2 * index_t(hc));
  std::atomic<bool> any{false};
  auto slice = [&](index_t begin, index_t end) {
    const MatrixView view{in.data + begin * in.nrow, in.nrow, int(end - begin) + 2 * hc};
    if constexpr (std::is_same_v<Result, bool>) {
      if (kernel(view, out + begin * in.nrow)) any.store(true);
    } else {
      kernel(view, out + begin * in.nrow);
    }
  };
  if (interior <= 0) {
    if constexpr (std::is_same_v<Result, bool>) return kernel(in, out);
    else kernel(in, out);
  } else {
    parallel_for(interior, min_piece, slice);
  }
  return any.load();
}

}  // namespace quorvel
