#include "core/interrupt.h"

#include "core/threads.h"

#include <chrono>

namespace quorvel {

namespace {

interrupt_poller installed = nullptr;
std::chrono::steady_clock::time_point last_poll;

}  // namespace

void set_interrupt_poller(interrupt_poller poller) { installed = poller; }

void poll_interrupt() {
  // Any thread of a split that was stopped stops; workers never ask R.
  stop_point();
  if (on_worker_thread()) return;
  if (installed == nullptr) return;
  // The clock is a few tens of nanoseconds; R's check processes events.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll < std::chrono::milliseconds(50)) return;
  last_poll = now;
  installed();
}

}  // namespace quorvel
