#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/services/Parallel.h"
#include "plugin/services/WorkerPool.h"

namespace brivana {
namespace {

using Clock = std::chrono::steady_clock;

// Spins (bounded) until the condition holds; false on time-out.
template <class C>
bool WaitUntil(C condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(WorkerPoolConcurrency, SeveralSubmittersEachSeeEveryIndexOnce) {
  constexpr int kThreads = 4, kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        // Sizes around the chunk and block edges; plain ints, so a double run or a race is seen (and TSan sees it).
        const int rows = 2 + (t * 37 + round * 11) % 130;
        std::vector<int> rowHits(rows, 0);
        ParallelRows(rows, [&](int r) { ++rowHits[r]; });
        for (int r = 0; r < rows; ++r) failures += rowHits[r] != 1;

        const int n = kIndexBlock + 1 + (t * 7919 + round * 104729) % (5 * kIndexBlock);
        std::vector<int> hits(n, 0);
        ParallelFor(n, [&](int i) { hits[i] += 1; });
        for (int i = 0; i < n; ++i) failures += hits[i] != 1;

        // A nested loop on a submitting thread is a job of its own.
        std::vector<int> nested(8 * 8, 0);
        ParallelRows(8, [&](int r) { ParallelRows(8, [&](int c) { ++nested[r * 8 + c]; }); });
        for (int v : nested) failures += v != 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

TEST(WorkerPoolConcurrency, SubmitterFinishesItsJobWhileAllWorkersAreBusy) {
  ParallelRows(2, [](int) {});  // make sure the pool exists
  const int workers = ProcessPoolWorkers();
  ASSERT_GE(workers, 1);

  // Job A holds every worker (and its own submitter) until released.
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    ParallelRows(kMaxChunks, [&](int) {
      ++inside;
      WaitUntil([&] { return release.load(); });
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return inside.load() == workers + 1; })) << inside.load() << " inside";

  // Job B must complete on its own submitter alone.
  const std::thread::id self = std::this_thread::get_id();
  std::vector<int> hits(50, 0);
  bool allHere = true;
  ParallelRows(50, [&](int r) {
    ++hits[r];
    if (std::this_thread::get_id() != self) allHere = false;
  });
  release = true;
  holder.join();
  EXPECT_TRUE(allHere);
  for (int h : hits) EXPECT_EQ(h, 1);
  EXPECT_EQ(inside.load(), kMaxChunks);
}

// A chunk body that throws: the loop returns only when no thread is inside any body any more, rethrows the first
// exception, runs each index at most once, and the pool keeps working afterwards.
TEST(WorkerPoolConcurrency, ExceptionFromABodyReachesTheCaller) {
  struct Case {
    const char* name;
    bool useFor;
    bool throwOnWorkerOnly;
  };
  const Case cases[] = {
      {"rows, on any thread", false, false},
      {"rows, on a worker", false, true},
      {"indices, on any thread", true, false},
      {"indices, on a worker", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int count = c.useFor ? 40 * kIndexBlock : 200;
    std::vector<std::atomic<int>> hits(count);
    std::atomic<int> inBody{0};
    std::atomic<bool> workerSeen{false};
    auto body = [&](int i) {
      ++inBody;
      ++hits[i];
      if (InWorker()) workerSeen = true;
      // The first piece waits for a worker to join, so the worker case really throws there.
      if (i == 0) WaitUntil([&] { return workerSeen.load(); }, std::chrono::seconds(10));
      const bool throwHere = c.throwOnWorkerOnly ? InWorker() : (i % 37 == 5);
      --inBody;
      if (throwHere) throw std::runtime_error("piece " + std::to_string(i));
    };
    bool caught = false;
    try {
      if (c.useFor)
        ParallelFor(count, body);
      else
        ParallelRows(count, body);
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()).rfind("piece ", 0) == 0;
    }
    EXPECT_TRUE(caught);
    ASSERT_TRUE(workerSeen.load());
    EXPECT_EQ(inBody.load(), 0) << "a body still ran after the loop returned";
    int ran = 0;
    for (auto& h : hits) {
      EXPECT_LE(h.load(), 1);
      ran += h.load();
    }
    EXPECT_LT(ran, count) << "pieces after the failure are skipped";
    // Nothing of the failed job lingers: later loops see every index.
    std::vector<int> again(300, 0);
    ParallelRows(300, [&](int r) { ++again[r]; });
    for (int h : again) ASSERT_EQ(h, 1);
  }
}

TEST(WorkerPoolConcurrency, ExceptionsFromSeveralSubmittersStayWithTheirOwnLoops) {
  constexpr int kThreads = 3;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 30; ++round) {
        try {
          ParallelRows(64, [t](int r) {
            if (r == 40) throw t;
          });
          ++wrong;
        } catch (int thrower) {
          wrong += thrower != t;
        }
        // A loop that does not throw is not hit by another thread's failure.
        try {
          ParallelFor(3 * kIndexBlock, [](int) {});
        } catch (...) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brivana
