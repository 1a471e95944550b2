#include "core/threads.h"

#include "core/interrupt.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

// One split at a time: R calls the library from its main thread only.
struct Split {
  void (*part)(void*, int) = nullptr;
  void* context = nullptr;
  int parts = 0;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> failures;  // one per part
  std::exception_ptr interrupt;              // Ctrl-C seen while waiting, or
                                             // the calling thread's own task failed
};

class Pool {
 public:
  void run(Split& split, int threads, void (*beside)(void*), void* beside_context) {
    grow(threads - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      split_ = &split;
      wanted_ = threads - 1;
      ++generation_;
    }
    wake_.notify_all();
    if (beside != nullptr) {
      try {
        beside(beside_context);
      } catch (...) {
        split.interrupt = std::current_exception();
        split.stop.store(true);
      }
    }
    work(split);
    // Every part is taken (or the split stopped): wait for the workers still
    // busy with it, asking R about Ctrl-C meanwhile. A worker that wakes after
    // the split is withdrawn finds nothing to do.
    std::unique_lock<std::mutex> lock(mutex_);
    while (busy_ > 0) {
      done_.wait_for(lock, std::chrono::milliseconds(20));
      if (busy_ == 0 || split.stop.load()) continue;
      lock.unlock();
      try {
        poll_interrupt();
      } catch (...) {
        split.interrupt = std::current_exception();
        split.stop.store(true);
      }
      lock.lock();
    }
    split_ = nullptr;
  }

  // Joins the workers: before the library's code is unmapped.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    closing_ = false;
  }

 private:
  void grow(int count) {
    while (int(workers_.size()) < count) {
      const int index = int(workers_.size());
      workers_.emplace_back([this, index] { serve(index); });
    }
  }

  void serve(int index) {
    worker_thread = true;
    std::uint64_t seen = 0;
    for (;;) {
      Split* split = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || (generation_ != seen && split_ != nullptr); });
        if (closing_) return;
        seen = generation_;
        if (index >= wanted_) continue;
        split = split_;
        ++busy_;
      }
      work(*split);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
      done_.notify_all();
    }
  }

  static void work(Split& split) {
    for (;;) {
      if (split.stop.load(std::memory_order_relaxed)) return;
      const int p = split.next.fetch_add(1);
      if (p >= split.parts) return;
      try {
        split.part(split.context, p);
      } catch (const work_stopped&) {
        return;
      } catch (...) {
        split.failures[std::size_t(p)] = std::current_exception();
        split.stop.store(true);
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  Split* split_ = nullptr;
  std::uint64_t generation_ = 0;
  int wanted_ = 0, busy_ = 0;
  bool closing_ = false;

 public:
  static thread_local bool worker_thread;
};

thread_local bool Pool::worker_thread = false;

int count = 1;
Pool* pool = nullptr;
Split* current = nullptr;

// The child of a fork has only the thread that forked: its copy of the pool
// is abandoned (its threads and locks are the parent's), never joined.
void forget_pool_in_child() {
  pool = nullptr;
  current = nullptr;
  count = 1;
}

Pool& the_pool() {
  static const bool registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
  (void)registered;
  if (pool == nullptr) pool = new Pool();  // lives as long as the process
  return *pool;
}

}  // namespace

int thread_count() { return count; }
void set_thread_count(int n) { count = std::max(1, n); }
bool on_worker_thread() { return Pool::worker_thread; }

void stop_threads() {
  if (pool != nullptr) pool->close();
}

void stop_point() {
  if (current != nullptr && current->stop.load(std::memory_order_relaxed)) throw work_stopped();
}

namespace detail {

void run_parts(int parts, void (*part)(void*, int), void* context, void (*beside)(void*), void* beside_context) {
  const int threads = std::min(count, parts);
  if (threads <= 1 || current != nullptr) {  // one thread, or a split inside a split
    if (beside != nullptr) beside(beside_context);
    for (int p = 0; p < parts; ++p) part(context, p);
    return;
  }
  Split split;
  split.part = part;
  split.context = context;
  split.parts = parts;
  split.failures.resize(std::size_t(parts));
  current = &split;
  struct Reset {
    ~Reset() { current = nullptr; }
  } reset;
  the_pool().run(split, threads, beside, beside_context);
  for (auto& failure : split.failures)
    if (failure) std::rethrow_exception(failure);
  if (split.interrupt) std::rethrow_exception(split.interrupt);
}

}  // namespace detail

}  // namespace quorvel
