// Host threads grading frames at once with Moody and Clean, whose power tables every thread reads: every frame must
// come out as one thread alone grades it. Frames of one row are graded on the calling thread itself, so the worker
// pool's lock orders nothing between the threads.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/TestFrames.h"
#include "plugin/host/FrameFilter.h"

namespace brivana {
namespace {

using test::Frame;

TEST(FrameFilterThreads, FourHostThreadsGradeAsOneDoes) {
  constexpr int kWidth = 509;
  Frame src(kWidth, 1, kFmtBgra8);
  test::FillRandom(src, 4);
  const int looks[4] = {8, 10, 8, 10};  // Moody and Clean, two threads each
  std::vector<Frame> graded(4, src);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 4) std::this_thread::yield();
      FilterFrame(graded[static_cast<size_t>(t)].layer, kFmtBgra8, kWidth, 1, looks[t], 0.8f);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    Frame alone(src);
    FilterFrame(alone.layer, kFmtBgra8, kWidth, 1, looks[t], 0.8f);
    EXPECT_EQ(graded[static_cast<size_t>(t)].bytes, alone.bytes) << "thread " << t;
    EXPECT_NE(alone.bytes, src.bytes);
  }
}

}  // namespace
}  // namespace brivana
