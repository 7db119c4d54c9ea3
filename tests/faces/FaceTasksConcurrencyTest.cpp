// Face finding's tasks on the worker pool: tasks that add tasks, a task that throws, several host threads each
// running a batch, and whole detect frames (tracking beside the detector) on the stand-in runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/FaceTasks.h"
#include "tests/faces/SameFaces.h"
#include "tests/faces/FakeRuntime.h"

namespace brivana {
namespace {

template <class F>
void OnThreads(int n, F f) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back([&f, t] { f(t); });
  for (auto& t : threads) t.join();
}

// A batch as face finding makes one: `leaves` tasks of which the last to finish adds `chains` urgent tasks, each of
// which adds one more. Every task marks its slot; returns whether each slot was marked exactly once.
bool RunBatch(int leaves, int chains) {
  FaceTasks tasks;
  std::vector<std::atomic<int>> marks(static_cast<size_t>(leaves + 2 * chains));
  std::atomic<int> left{leaves};
  for (int i = 0; i < leaves; ++i)
    tasks.Add(
        [&, i] {
      ++marks[i];
      if (left.fetch_sub(1) != 1) return;
      for (int c = 0; c < chains; ++c)
        tasks.Add(
            [&, c] {
          ++marks[leaves + 2 * c];
          std::this_thread::yield();
          tasks.Add([&, c] { ++marks[leaves + 2 * c + 1]; }, FaceTasks::kUrgent);
            },
            FaceTasks::kUrgent | FaceTasks::kAdds);
        },
        FaceTasks::kAdds);
  tasks.Run();
  for (auto& m : marks)
    if (m != 1) return false;
  return true;
}

TEST(FaceTasks, TasksAndTheTasksTheyAddRunOnceEachOnManyHostThreads) {
  EXPECT_TRUE(RunBatch(7, 3));
  EXPECT_TRUE(RunBatch(1, 0));
  EXPECT_TRUE(RunBatch(0, 0));
  std::atomic<int> wrong{0};
  OnThreads(4, [&](int t) {
    for (int i = 0; i < 40; ++i)
      if (!RunBatch(1 + (t + i) % 9, (t * i) % 4)) ++wrong;
  });
  EXPECT_EQ(wrong, 0);
}

TEST(FaceTasks, ATaskThatThrowsEndsTheBatchWithItsException) {
  // The thrower may add tasks, so other threads wait for it: they must be let go when it throws.
  FaceTasks tasks;
  std::atomic<int> ran{0};
  tasks.Add(
      [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw std::runtime_error("inference failed");
      },
      FaceTasks::kAdds);
  for (int i = 0; i < 5; ++i) tasks.Add([&] { ++ran; });
  EXPECT_THROW(tasks.Run(), std::runtime_error);
  EXPECT_LE(ran, 5);
}

// Two red squares (faces to the stand-in models) on grey.
std::vector<uint8_t> TwoFaces(int w, int h, int dx) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 128);
  for (const int x0 : {40 + dx, 180 + dx})
    for (int y = 60; y < 120; ++y)
      for (int x = x0; x < x0 + 60; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = 255, p[1] = 0, p[2] = 0;
      }
  return px;
}

TEST(FaceTasks, DetectFramesOnManyHostThreadsFindWhatOneThreadAloneFinds) {
  FakeOrtConfig config;
  config.runDelayMicros = 200;  // runs long enough to overlap
  test::FakeRuntimeFolder folder(config);
  OrtLoader& loader = test::NewLoader(folder.str());
  testing::internal::CaptureStderr();
  ASSERT_NE(GetOrt(loader), nullptr);
  testing::internal::GetCapturedStderr();
  const int w = 320, h = 240;
  const std::vector<uint8_t> first = TwoFaces(w, h, 0), next = TwoFaces(w, h, 3);
  const std::vector<Face> earlier = DetectFacesOnnx(loader, first.data(), w, h, 4 * w, nullptr, true);
  ASSERT_EQ(earlier.size(), 2u);
  // Alone: tracking, then the detector on the same frame with an earlier face missing.
  const std::vector<Face> one(earlier.begin(), earlier.begin() + 1);
  const std::vector<Face> tracked = DetectFacesOnnx(loader, next.data(), w, h, 4 * w, &earlier, true);
  const std::vector<Face> added = DetectFacesOnnx(loader, next.data(), w, h, 4 * w, &one, true);
  ASSERT_EQ(tracked.size(), 2u);
  ASSERT_EQ(added.size(), 2u);
  std::atomic<int> wrong{0};
  OnThreads(3, [&](int t) {
    for (int i = 0; i < 2; ++i) {
      const bool missing = (t + i) % 2 == 1;
      const std::vector<Face> got = DetectFacesOnnx(loader, next.data(), w, h, 4 * w, missing ? &one : &earlier, true);
      if (!test::SameFaces(got, missing ? added : tracked)) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace brivana
