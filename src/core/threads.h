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
#include <cstdint>
#include <exception>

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
// Runs part(context, p) for p in [0, parts) on up to thread_count() threads.
void run_parts(int parts, void (*part)(void* context, int p), void* context);
}  // namespace detail

// Calls body(begin, end) on consecutive pieces of [0, n) of at least
// min_piece indices each (the last may be shorter), spread over the pool.
// Small ranges, or a count of one, run inline on the calling thread.
template <class Body>
void parallel_for(index_t n, index_t min_piece, Body&& body) {
  const int threads = thread_count();
  min_piece = std::max<index_t>(min_piece, 1);
  if (threads <= 1 || n < 2 * min_piece) {
    if (n > 0) body(index_t(0), n);
    return;
  }
  // A few pieces per thread even out pieces of unequal cost.
  const index_t most = std::max<index_t>(1, n / min_piece);
  const int parts = int(std::min<index_t>(most, index_t(threads) * 4));
  struct Context {
    Body* body;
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
      &context);
}

}  // namespace quorvel
