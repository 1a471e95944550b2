// Ctrl-C for long kernels. Kernels call poll_interrupt() at a coarse grain
// (per column, tile or block of rows, never per pixel); it looks at the clock
// and, at most every 50 ms, asks R whether the user interrupted. An interrupt
// arrives as a C++ exception, so destructors run on the way out and the entry
// point hands R its ordinary interrupt condition. Outside an R session (the
// kernel benchmark, native tests) no poller is installed and it only reads the
// clock. On a pool worker it never asks R: it only stops the worker once the
// calling thread has stopped the split (core/threads.h). This header is free
// of R.
#pragma once

#include <cstdint>

namespace quorvel {

void poll_interrupt();

// A kernel's count of work done (values read, products summed) since it last
// polled: it polls once per `grain` units, so that the checks stay coarse
// whatever a pixel costs, a 3 × 3 window or a 1001 × 1001 one, and a call of
// less work than that is never checked at all. Kernels add the work of a
// column, a tile or a block of rows at a time.
class WorkPoll {
 public:
  static constexpr std::int64_t grain = std::int64_t(1) << 20;

  void add(std::int64_t work) {
    left_ -= work;
    if (__builtin_expect(left_ < 0, 0)) {
      left_ = grain;
      poll_interrupt();
    }
  }

 private:
  std::int64_t left_ = grain;
};

// Installed by the library's registration hook: the function that asks R.
using interrupt_poller = void (*)();
void set_interrupt_poller(interrupt_poller poller);

}  // namespace quorvel
