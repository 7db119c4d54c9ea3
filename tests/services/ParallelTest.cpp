#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "plugin/platform/Platform.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/WorkerPool.h"

namespace brivana {
namespace {

TEST(RowsOfChunk, CutsRowsIntoAtMost64Chunks) {
  struct Case {
    int rows, chunk, begin, end;
  };
  const Case cases[] = {
      {1, 0, 0, 1},     {10, 9, 9, 10},  // fewer rows than chunks: one row each
      {64, 63, 63, 64}, {65, 0, 0, 1},         {65, 62, 62, 63},
      {65, 63, 63, 65},  // the last chunk takes the extra row
      {1000, 0, 0, 15}, {1000, 63, 984, 1000}, {2147483647, 63, 2113929215, 2147483647},  // products need 64 bits
  };
  for (const Case& c : cases) {
    const IndexRange r = RowsOfChunk(c.rows, c.chunk);
    EXPECT_EQ(r.begin, c.begin) << c.rows << " rows, chunk " << c.chunk;
    EXPECT_EQ(r.end, c.end) << c.rows << " rows, chunk " << c.chunk;
  }
  // Chunks of 65 rows tile them without gaps; only chunk 63 has two rows.
  for (int c = 0; c < 64; ++c) {
    const IndexRange r = RowsOfChunk(65, c);
    EXPECT_EQ(r.begin, c);
    EXPECT_EQ(r.end - r.begin, c == 63 ? 2 : 1);
  }
}

TEST(IndicesOfChunk, HandsOutWholeBlocksOf8192) {
  EXPECT_EQ(ChunksOfFor(8192), 1);
  EXPECT_EQ(ChunksOfFor(8193), 2);
  EXPECT_EQ(ChunksOfFor(64 * 8192), 64);
  EXPECT_EQ(ChunksOfFor(64 * 8192 + 1), 64);
  struct Case {
    int n, chunk, begin, end;
  };
  const Case cases[] = {
      {8193, 0, 0, 8192},
      {8193, 1, 8192, 8193},
      {64 * 8192 + 1, 0, 0, 8192},  // 65 blocks: chunk 63 takes the last two
      {64 * 8192 + 1, 63, 63 * 8192, 64 * 8192 + 1},
      {2147483647, 63, 2113929216, 2147483647},  // near the int limit: nothing overflows
  };
  for (const Case& c : cases) {
    const IndexRange r = IndicesOfChunk(c.n, c.chunk);
    EXPECT_EQ(r.begin, c.begin) << "n " << c.n << ", chunk " << c.chunk;
    EXPECT_EQ(r.end, c.end) << "n " << c.n << ", chunk " << c.chunk;
  }
  for (int n : {8193, 100000, 64 * 8192 + 1, 3000000}) {
    int expected = 0;
    for (int c = 0; c < ChunksOfFor(n); ++c) {
      const IndexRange r = IndicesOfChunk(n, c);
      EXPECT_EQ(r.begin, expected) << n;
      EXPECT_EQ(r.begin % kIndexBlock, 0) << n;
      expected = r.end;
    }
    EXPECT_EQ(expected, n);
  }
}

TEST(WorkerCountFor, LeavesOneProcessorToTheCaller) {
  const int cases[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {64, 63}, {256, 255}};
  for (const auto& c : cases) EXPECT_EQ(WorkerCountFor(c[0]), c[1]) << c[0] << " processors";
}

// Loops that stay inline must not bring the pool into being. A fresh process is needed to see that, so the
// check runs as a child that re-executes this test alone.
TEST(ParallelDeathTest, InlineLoopsDoNotCreateThePool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::thread::id caller = std::this_thread::get_id();
        bool ok = ProcessPoolWorkers() == 0;
        int rows = 0;
        ParallelRows(1, [&](int r) {
          ok = ok && r == 0 && std::this_thread::get_id() == caller;
          ++rows;
        });
        int count = 0;
        ParallelFor(8192, [&](int i) {
          ok = ok && i == count && std::this_thread::get_id() == caller;
          ++count;
        });
        ParallelRows(0, [&](int) { ok = false; });
        ParallelFor(-5, [&](int) { ok = false; });
        ok = ok && rows == 1 && count == 8192 && ProcessPoolWorkers() == 0;
        ParallelRows(2, [](int) {});  // the first loop that is spread creates the pool
        ok = ok && ProcessPoolWorkers() == WorkerCountFor(platform::ProcessorCount());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ParallelFor, RunsEveryIndexOnceWithBlocksInOrderOnOneThread) {
  for (int n : {8193, 3 * 8192 + 17, 70 * 8192 + 5}) {
    std::vector<int> hits(n, 0);
    std::vector<std::thread::id> thread(n);
    ParallelFor(n, [&](int i) {
      ++hits[i];
      thread[i] = std::this_thread::get_id();
    });
    for (int i = 0; i < n; ++i) ASSERT_EQ(hits[i], 1) << "n " << n << ", index " << i;
    // A block never splits across threads.
    for (int i = 1; i < n; ++i) {
      if (i % kIndexBlock == 0) continue;
      ASSERT_EQ(thread[i], thread[i - 1]) << "n " << n << ", index " << i;
    }
  }
}

TEST(ParallelRows, RunsEveryRowOnce) {
  for (int rows : {2, 63, 64, 65, 1000}) {
    std::vector<int> hits(rows, 0);
    ParallelRows(rows, [&](int r) { ++hits[r]; });
    for (int r = 0; r < rows; ++r) ASSERT_EQ(hits[r], 1) << rows << " rows, row " << r;
  }
}

// Blocks row 0 (bounded in time) until a worker has joined, so that some rows surely run on a worker even when the
// calling thread is fast to take them all.
struct WaitForWorker {
  std::atomic<bool> workerSeen{false};
  void operator()(int row) {
    if (InWorker()) workerSeen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (row == 0 && !workerSeen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
};

TEST(ParallelRows, NestedLoopsOnAWorkerRunInlineInOrder) {
  constexpr int kOuter = 16, kInner = 40;
  WaitForWorker wait;
  std::vector<std::vector<int>> order(kOuter);
  // One byte per row: vector<bool> packs rows into shared words, which threads writing different rows would race on.
  std::vector<char> onWorker(kOuter, false), sameThread(kOuter, true);
  ParallelRows(kOuter, [&](int r) {
    wait(r);
    onWorker[r] = InWorker();
    const std::thread::id self = std::this_thread::get_id();
    ParallelRows(kInner, [&](int i) {
      order[r].push_back(i);  // unsynchronised on purpose: inline runs are on this thread only
      if (std::this_thread::get_id() != self) sameThread[r] = false;
    });
    if (!InWorker()) return;
    ParallelFor(3 * kIndexBlock, [&](int i) {
      if (std::this_thread::get_id() != self) sameThread[r] = false;
    });
  });
  ASSERT_TRUE(wait.workerSeen) << "no worker took part";
  int workerRows = 0;
  for (int r = 0; r < kOuter; ++r) {
    ASSERT_EQ(order[r].size(), static_cast<size_t>(kInner));
    if (!onWorker[r]) continue;
    ++workerRows;
    EXPECT_TRUE(sameThread[r]) << "row " << r;
    for (int i = 0; i < kInner; ++i) EXPECT_EQ(order[r][i], i) << "row " << r;
  }
  EXPECT_GT(workerRows, 0);
}

TEST(CreateWorkerPool, FailingThreadStartLeavesNoThreadBehind) {
  std::atomic<int> started{0}, running{0};
  int calls = 0;
  ThreadStarter failThird = [&](std::function<void()> run) {
    if (++calls == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    return std::thread([run = std::move(run), &running] {
      ++running;
      run();
      --running;
    });
  };
  EXPECT_THROW(CreateWorkerPool(4, failThird), std::system_error);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(running, 0) << "the two started workers were stopped and joined";

  // A pool that comes up whole serves jobs.
  std::unique_ptr<WorkerPool> pool = CreateWorkerPool(2);
  std::atomic<int> sum{0};
  struct Ctx {
    std::atomic<int>* sum;
  } ctx{&sum};
  RunJob(
      *pool, 100, [](void* p, int i) { *static_cast<Ctx*>(p)->sum += i; }, &ctx);
  EXPECT_EQ(sum, 4950);
  pool.release();  // its detached workers wait on it for the rest of the process, as the process pool's do
}

}  // namespace
}  // namespace brivana
