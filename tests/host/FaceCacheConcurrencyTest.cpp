// Waits for frames other threads are computing: they end when the frame is stored, or at their deadline on the
// cache's clock. The clock here is moved by the tests, so no test sleeps through a deadline.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/FaceFixtures.h"
#include "plugin/host/FaceCache.h"
#include "plugin/services/SpeedReport.h"

namespace brivana {
namespace {

using test::DrawnFace;

std::atomic<int64_t> gNow{5000000000};
int64_t Clock() { return gNow.load(); }

constexpr int64_t kFrameUs = 40000;
FrameKey Frame(int index) { return FrameKey{11, index * kFrameUs, 1280, 720}; }
std::vector<Face> FacesOf(int index) { return {DrawnFace(static_cast<float>(index), 100, 80)}; }
int FrameOf(const std::vector<Face>& faces) { return faces.empty() ? -1 : static_cast<int>(faces[0].box.cx); }

// Runs body on a thread of its own while the test waits until `waiting` reports the wait began, then calls act.
// A watchdog moves the clock far on after ten seconds, so a wait that never ends fails the test instead of hanging.
template <class Body, class Waiting, class Act>
void WhileWaiting(Body body, Waiting waiting, Act act, bool& watchdogFired) {
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    body();
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (!waiting() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Give the waiter time to go to sleep on the condition variable, not merely to count the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  act();
  watchdogFired = false;
  while (!done) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
      watchdogFired = true;
      gNow += 100000000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
}

TEST(FaceCacheWaits, FetchReturnsWhenTheFrameInFlightIsStoredWithItsFacesFirst) {
  FaceCache cache;
  cache.now = Clock;
  StoreFaces(cache, Frame(97), FacesOf(97), 1);
  MarkInFlight(cache, Frame(99));
  const int waitedBefore = Speed().neighboursAfterWaiting.load();
  std::vector<std::vector<Face>> lists;
  int n = -1;
  bool watchdog = false;
  // The clock stands still: only the store can end this wait.
  WhileWaiting([&] { n = FetchRecentFaces(cache, Frame(100), 12 * kFrameUs, 2, 300, lists); },
               [&] { return Speed().neighboursAfterWaiting.load() > waitedBefore; },
               [&] { StoreFaces(cache, Frame(99), FacesOf(99), 1); }, watchdog);
  EXPECT_FALSE(watchdog);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(FrameOf(lists[0]), 99);
  EXPECT_EQ(FrameOf(lists[1]), 97);
  EXPECT_EQ(Speed().neighboursAfterWaiting.load(), waitedBefore + 1);
}

TEST(FaceCacheWaits, FetchGivesUpAtTheDeadlineWithWhatItHas) {
  FaceCache cache;
  cache.now = Clock;
  StoreFaces(cache, Frame(97), FacesOf(97), 1);
  MarkInFlight(cache, Frame(99));  // a render that never stores (it failed)
  const int waitedBefore = Speed().neighboursAfterWaiting.load();
  std::vector<std::vector<Face>> lists;
  int n = -1;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    n = FetchRecentFaces(cache, Frame(100), 12 * kFrameUs, 2, 300, lists);
    done = true;
  });
  while (Speed().neighboursAfterWaiting.load() == waitedBefore)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gNow += 299000;  // a millisecond short of the deadline: several wait slices later it still waits
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(done.load());
  gNow += 1001;
  const auto start = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load()) << "the wait outlived its deadline";
  gNow += 100000000;
  waiter.join();
  ASSERT_EQ(n, 1);
  EXPECT_EQ(FrameOf(lists[0]), 97);
  EXPECT_EQ(cache.inFlight.count(Frame(99)), 1u);
}

TEST(FaceCacheWaits, LookUpHitsWhenStoredWhileWaitingAndMissesAtTheDeadline) {
  FaceCache cache;
  cache.now = Clock;
  MarkInFlight(cache, Frame(20));
  int waitedBefore = Speed().neighboursAfterWaiting.load();
  std::vector<Face> out;
  bool hit = false, watchdog = false;
  WhileWaiting([&] { hit = FindCachedFaces(cache, Frame(20), 300, out); },
               [&] { return Speed().neighboursAfterWaiting.load() > waitedBefore; },
               [&] { StoreFaces(cache, Frame(20), FacesOf(20), 1); }, watchdog);
  EXPECT_FALSE(watchdog);
  EXPECT_TRUE(hit);
  EXPECT_EQ(FrameOf(out), 20);

  MarkInFlight(cache, Frame(21));
  waitedBefore = Speed().neighboursAfterWaiting.load();
  out.clear();
  WhileWaiting([&] { hit = FindCachedFaces(cache, Frame(21), 300, out); },
               [&] { return Speed().neighboursAfterWaiting.load() > waitedBefore; }, [&] { gNow += 300001; }, watchdog);
  EXPECT_FALSE(watchdog);
  EXPECT_FALSE(hit);
  EXPECT_TRUE(out.empty());
}

TEST(FaceCacheWaits, TakeOrClaimTakesWhatIsHeldWaitsForWhatIsInFlightAndClaimsTheRest) {
  FaceCache cache;
  cache.now = Clock;
  StoreFaces(cache, Frame(40), FacesOf(40), 1);
  std::vector<Face> out;
  EXPECT_TRUE(TakeOrClaimFaces(cache, Frame(40), 300, out));  // held: taken, nothing claimed
  EXPECT_EQ(FrameOf(out), 40);
  EXPECT_EQ(cache.inFlight.count(Frame(40)), 0u);
  EXPECT_FALSE(TakeOrClaimFaces(cache, Frame(41), 300, out));  // nobody on it: claimed for the caller
  EXPECT_EQ(cache.inFlight.count(Frame(41)), 1u);
  gNow += 2000000;  // stale: found again rather than taken
  EXPECT_FALSE(TakeOrClaimFaces(cache, Frame(40), 0, out));
  EXPECT_EQ(cache.inFlight.count(Frame(40)), 1u);

  // In flight on another render: taken when stored ...
  int waitedBefore = Speed().neighboursAfterWaiting.load();
  bool taken = false, watchdog = false;
  out.clear();
  WhileWaiting([&] { taken = TakeOrClaimFaces(cache, Frame(41), 300, out); },
               [&] { return Speed().neighboursAfterWaiting.load() > waitedBefore; },
               [&] { StoreFaces(cache, Frame(41), FacesOf(41), 1); }, watchdog);
  EXPECT_FALSE(watchdog);
  EXPECT_TRUE(taken);
  EXPECT_EQ(FrameOf(out), 41);
  // ... claimed when that render gives up ...
  MarkInFlight(cache, Frame(42));
  waitedBefore = Speed().neighboursAfterWaiting.load();
  WhileWaiting([&] { taken = TakeOrClaimFaces(cache, Frame(42), 300, out); },
               [&] { return Speed().neighboursAfterWaiting.load() > waitedBefore; },
               [&] { ReleaseInFlight(cache, Frame(42)); }, watchdog);
  EXPECT_FALSE(watchdog);
  EXPECT_FALSE(taken);
  EXPECT_EQ(cache.inFlight.count(Frame(42)), 1u);
  // ... and at the deadline, when it never ends.
  MarkInFlight(cache, Frame(43));
  waitedBefore = Speed().neighboursAfterWaiting.load();
  WhileWaiting([&] { taken = TakeOrClaimFaces(cache, Frame(43), 300, out); },
               [&] { return Speed().neighboursAfterWaiting.load() > waitedBefore; }, [&] { gNow += 300001; }, watchdog);
  EXPECT_FALSE(watchdog);
  EXPECT_FALSE(taken);
  EXPECT_EQ(cache.inFlight.count(Frame(43)), 1u);
}

TEST(FaceCacheWaits, TheRealClockEndsAWaitOnItsOwn) {
  FaceCache cache;  // the platform clock: this waits 50 ms for real
  MarkInFlight(cache, Frame(30));
  std::vector<Face> out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FindCachedFaces(cache, Frame(30), 50, out));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(FaceCacheThreads, RenderThreadsStoringAndReadingAClipAtOnceKeepEveryFrameIntact) {
  // Four render threads take frames of one clip in host order, each reading its neighbours while others store.
  FaceCache cache;
  std::atomic<int> next{0};
  std::atomic<int> wrongFaces{0};
  constexpr int kFrames = 400;
  auto render = [&] {
    for (int i = next++; i < kFrames; i = next++) {
      std::vector<std::vector<Face>> recent;
      FetchRecentFaces(cache, Frame(i), 12 * kFrameUs, 2, 0, recent);
      MarkInFlight(cache, Frame(i));
      StoreFaces(cache, Frame(i), FacesOf(i), static_cast<uint64_t>(i));
      std::vector<Face> previous;
      if (i > 0 && FindCachedFaces(cache, Frame(i - 1), 300, previous) && FrameOf(previous) != i - 1) ++wrongFaces;
      for (const auto& l : recent)
        if (FrameOf(l) >= i || FrameOf(l) < i - 12) ++wrongFaces;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(render);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrongFaces.load(), 0);
  EXPECT_EQ(cache.entries.size(), kFaceCacheEntries);
  EXPECT_TRUE(cache.inFlight.empty());
}

}  // namespace
}  // namespace brivana
