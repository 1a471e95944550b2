// Ctrl-C for long kernels. Kernels call poll_interrupt() at a coarse grain
// (per column, tile or block of rows, never per pixel); it looks at the clock
// and, at most every 50 ms, asks R whether the user interrupted. An interrupt
// arrives as a C++ exception, so destructors run on the way out and the entry
// point hands R its ordinary interrupt condition. Outside an R session (the
// kernel benchmark, native tests) no poller is installed and it only reads the
// clock. This header is free of R.
#pragma once

namespace quorvel {

void poll_interrupt();

// Installed by the library's registration hook: the function that asks R.
using interrupt_poller = void (*)();
void set_interrupt_poller(interrupt_poller poller);

}  // namespace quorvel
