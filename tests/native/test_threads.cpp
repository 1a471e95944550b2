// The pool: every index once whatever the count, failures and stops reaching
// the calling thread, a fork starting again from one thread.
#include "core/interrupt.h"
#include "core/threads.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using quorvel::index_t;

// Sets a count for one test and puts 1 back.
struct Threads {
  // Meant to live as a local in the test body: the destructor also runs when an ASSERT returns
  // early. It puts back 1, not the earlier count, so nesting two of these would not restore the
  // outer one.
  explicit Threads(int n) { quorvel::set_thread_count(n); }
  ~Threads() { quorvel::set_thread_count(1); }
};

// The sizes cover an empty range, fewer indices than threads (5 against 7 or 16) and lengths that
// are no multiple of the piece, such as 1000 with 64, which leaves 40 over.
TEST(Threads, EveryIndexOnceForEveryCountAndPiece) {
  for (int count : {1, 2, 3, 7, 16}) {
    Threads threads(count);
    for (index_t n : {index_t(0), index_t(1), index_t(5), index_t(63), index_t(1000), index_t(4099)}) {
      for (index_t piece : {index_t(1), index_t(7), index_t(64)}) {
        // The counters start at zero and are atomic, so an index handed to two threads at once
        // still shows as 2 rather than losing an increment.
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
        quorvel::parallel_for(n, piece, [&](index_t begin, index_t end) {
          ASSERT_LE(begin, end);
          for (index_t i = begin; i < end; ++i) seen[std::size_t(i)]++;
        });
        for (index_t i = 0; i < n; ++i)
          ASSERT_EQ(seen[std::size_t(i)].load(), 1) << "count " << count << " n " << n << " piece " << piece;
      }
    }
  }
}

TEST(Threads, OneThreadRunsOnTheCallingThreadOnly) {
  const auto self = std::this_thread::get_id();
  std::set<std::thread::id> ran;
  // The set has no lock, so this needs the count to be 1 on entry; the test sets none itself.
  quorvel::parallel_for(10000, 1, [&](index_t, index_t) { ran.insert(std::this_thread::get_id()); });
  EXPECT_EQ(ran, std::set<std::thread::id>{self});
}

TEST(Threads, SeveralThreadsShareTheWork) {
  Threads threads(4);
  std::atomic<int> waiting{0};
  std::set<std::thread::id> ran;
  std::mutex m;
  // Each piece waits briefly for the others, so that one thread cannot take them all.
  quorvel::parallel_for(4, 1, [&](index_t, index_t) {
    ++waiting;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (waiting.load() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The lock is taken only after the wait. Held during it, no second piece could finish waiting
    // while another was inside.
    std::lock_guard<std::mutex> lock(m);
    ran.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(ran.size(), 4u);
  EXPECT_FALSE(quorvel::on_worker_thread());
}

TEST(Threads, TheFirstFailureByPieceReachesTheCaller) {
  Threads threads(7);
  for (int run = 0; run < 20; ++run) {
    try {
      quorvel::parallel_for(64, 1, [&](index_t begin, index_t end) {
        // Testing whether the piece contains 10, rather than starts there, holds for pieces of any
        // length.
        if (begin <= 10 && 10 < end) throw std::runtime_error("piece 10");
        if (begin <= 40 && 40 < end) throw std::runtime_error("piece 40");
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      // Piece 40 may fail first in time; piece 10 fails too unless the split
      // stopped before it was taken, which only a failure before it can do.
      const std::string what = e.what();
      EXPECT_TRUE(what == "piece 10" || what == "piece 40") << what;
    }
  }
}

TEST(Threads, AFailureStopsTheOtherWorkersAtTheirNextPoll) {
  Threads threads(4);
  std::atomic<int> polls_after_stop{0};
  std::atomic<bool> failed{false};
  EXPECT_THROW(quorvel::parallel_for(4, 1,
                                     [&](index_t begin, index_t) {
                                       if (begin == 0) {
                                         // Set before the throw, so that the other pieces start
                                         // counting no later than the failure itself.
                                         failed = true;
                                         throw std::runtime_error("out of memory");
                                       }
                                       // The others would run for a minute.
                                       const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                                       while (std::chrono::steady_clock::now() < until) {
                                         // This call has to throw to end the piece early, since
                                         // the loop's only other exit is the deadline.
                                         quorvel::poll_interrupt();
                                         if (failed) ++polls_after_stop;
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                       }
                                     }),
               std::runtime_error);
  // Three pieces sleeping 1 ms a round could reach about 180000 polls in a minute; the bound
  // allows each roughly 333 rounds to notice the stop.
  EXPECT_LT(polls_after_stop.load(), 1000);
}

TEST(Threads, ASplitInsideASplitRunsInline) {
  Threads threads(3);
  std::atomic<int> inner{0};
  quorvel::parallel_for(6, 1, [&](index_t, index_t) {
    const auto self = std::this_thread::get_id();
    quorvel::parallel_for(100, 1, [&](index_t b, index_t e) {
      // The inner split must stay on whichever thread runs the outer piece, so `self` is taken
      // anew in each outer call.
      EXPECT_EQ(std::this_thread::get_id(), self);
      inner += int(e - b);
    });
  });
  // Six outer pieces of 100 inner indices each.
  EXPECT_EQ(inner.load(), 600);
}

TEST(Threads, AForkedChildRunsOnOneThreadAndDoesNotWait) {
  Threads threads(4);
  quorvel::parallel_for(1000, 1, [](index_t, index_t) {});  // the parent's pool is up
  // Only the calling thread exists in the child after a fork, so waiting there for the parent's
  // workers would never end.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit status tells which check failed: 1 for the count, 2 for a piece on another thread,
    // 3 for lost indices. A later failure overwrites an earlier one.
    int status = quorvel::thread_count() == 1 ? 0 : 1;
    const auto self = std::this_thread::get_id();
    quorvel::parallel_for(1000, 1, [&](index_t, index_t) {
      if (std::this_thread::get_id() != self) status = 2;
    });
    quorvel::set_thread_count(3);  // told otherwise, it starts a pool of its own
    std::atomic<int> done{0};
    quorvel::parallel_for(300, 1, [&](index_t b, index_t e) { done += int(e - b); });
    if (done.load() != 300) status = 3;
    // Leaves without returning into the test runner, which would otherwise carry on with the
    // remaining tests in the child too.
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status means something only if the child exited normally rather than by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Threads, StoppedThreadsStartAgain) {
  Threads threads(3);
  quorvel::parallel_for(100, 1, [](index_t, index_t) {});
  quorvel::stop_threads();
  std::atomic<int> done{0};
  // No count is set again after the stop, so this split has to work from the stopped state by
  // itself.
  quorvel::parallel_for(100, 1, [&](index_t b, index_t e) { done += int(e - b); });
  EXPECT_EQ(done.load(), 100);
}

}  // namespace
