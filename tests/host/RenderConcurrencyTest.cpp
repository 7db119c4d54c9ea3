// Several host threads rendering frames of one clip at once, as Premiere Pro renders ahead, with face finding and
// the compositor replaced by recorders (host/RenderRecorder.h).
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/RenderRecorder.h"
#include "plugin/host/FaceCache.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::FrameResult;
using hostemu::Layout;
using test::RecordingSeams;
using test::StartedHost;
using test::TheRecorder;

TEST(RenderThreads, PremiereRenderingAheadOnFourThreadsTakesNeighboursOnlyFromEarlierFrames) {
  RecordingSeams seams;
  auto host = StartedHost(App::PremierePro, Layout::Bgra8, 2, 160);
  std::vector<int64_t> delivered;
  int failures = 0;
  const bool complete =
      host->RenderClip(0, 160, 4, [&](int64_t frame, const hostemu::World& out, const FrameResult& r) {
        delivered.push_back(frame);
        if (r.err != PF_Err_NONE || r.leftCheckedOut != 0 || r.badCheckins != 0) ++failures;
        // The output came from this frame's input.
        if (out.bytes[0] != static_cast<uint8_t>(0) || out.bytes[2] != static_cast<uint8_t>(frame % 256)) ++failures;
        return true;
      });
  EXPECT_TRUE(complete);
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(delivered.size(), 160u);
  for (size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], static_cast<int64_t>(i));

  std::lock_guard<std::mutex> held(TheRecorder().lock);
  ASSERT_EQ(TheRecorder().processes.size(), 160u);
  int withNeighbours = 0;
  for (const test::ProcessCall& p : TheRecorder().processes) {
    EXPECT_EQ(p.ownFace, p.frame);
    EXPECT_EQ(p.neighbours.size(), p.weights.size());
    for (int n : p.neighbours) {
      EXPECT_LT(n, p.frame);
      EXPECT_GE(n, p.frame - 12);
    }
    if (!p.neighbours.empty()) ++withNeighbours;
  }
  EXPECT_GE(withNeighbours, 150);
  EXPECT_EQ(host->OutstandingSuites(), 0);
}

TEST(RenderThreads, AfterEffectsFramesOnThreeThreadsEachGetTheirOwnNeighbours) {
  RecordingSeams seams;
  auto host = StartedHost(App::AfterEffects, Layout::Argb16, 1, 60);
  int failures = 0;
  host->RenderClip(0, 60, 3, [&](int64_t, const hostemu::World&, const FrameResult& r) {
    if (r.err != PF_Err_NONE || r.leftCheckedOut != 0) ++failures;
    return true;
  });
  EXPECT_EQ(failures, 0);
  std::lock_guard<std::mutex> held(TheRecorder().lock);
  for (const test::ProcessCall& p : TheRecorder().processes) {
    std::vector<int> expected;
    if (p.frame > 0) expected.push_back(p.frame - 1);
    if (p.frame < 59) expected.push_back(p.frame + 1);
    EXPECT_EQ(p.neighbours, expected) << "frame " << p.frame;
  }
}

TEST(RenderThreads, TwoAfterEffectsInstancesOnTwoLayersAtOnceFollowOnlyTheirOwnLayersFaces) {
  // Two layers, each with its own effect instance, rendered at the same time on two threads each: the second
  // layer's frames carry the indices 500 on, so any faces handed across layers show in the records.
  RecordingSeams seams;
  auto first = StartedHost(App::AfterEffects, Layout::Argb8, 2, 40);
  auto second = StartedHost(App::AfterEffects, Layout::Argb8, 2, 40);
  const hostemu::Clip shifted = test::IndexedClip(Layout::Argb8, 80, 64, 540);
  second->state().clip.frame = [shifted](int64_t i) { return i >= 0 && i < 40 ? shifted.frame(i + 500) : nullptr; };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (hostemu::Host* host : {first.get(), second.get()}) {
    host->state().timeStep = 3;
    threads.emplace_back([host, &failures] {
      host->RenderClip(0, 40, 2, [&](int64_t, const hostemu::World&, const FrameResult& r) {
        if (r.err != PF_Err_NONE || r.leftCheckedOut != 0) ++failures;
        return true;
      });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::lock_guard<std::mutex> held(TheRecorder().lock);
  EXPECT_EQ(TheRecorder().processes.size(), 80u);
  for (const test::ProcessCall& p : TheRecorder().processes) {
    const int base = p.frame >= 500 ? 500 : 0;
    EXPECT_EQ(p.ownFace, p.frame);
    for (int n : p.neighbours) EXPECT_TRUE(n >= base && n < base + 40 && std::abs(n - p.frame) <= 2) << n;
  }
  // Each search follows the faces of the frame just before it on the same layer, or none at a run's start.
  for (const test::FinderCall& f : TheRecorder().finds) {
    const int index = f.frame % 500;
    if (index % 8 == 0) {
      EXPECT_EQ(f.previous, -1) << f.frame;
    } else {
      EXPECT_EQ(f.previous, f.frame - 1) << f.frame;
    }
  }
}

TEST(RenderThreads, TheSameFrameOnFourThreadsAtOnceRendersEverywhereAndIsStoredOnce) {
  RecordingSeams seams;
  auto host = StartedHost(App::PremierePro, Layout::Bgra32f, 1, 40);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      auto output = hostemu::NewWorld(Layout::Bgra32f, 80, 64);
      const FrameResult r = host->RenderFrame(7, *output);
      if (r.err != PF_Err_NONE || r.leftCheckedOut != 0) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  FaceCache& cache = ProcessFaceCache();
  std::lock_guard<std::mutex> held(cache.lock);
  int entriesOfFrame7 = 0;
  for (const auto& [key, entry] : cache.entries)
    if (key.instanceId == host->state().filterInstanceId && test::FrameOfFaces(entry.faces) == 7) ++entriesOfFrame7;
  EXPECT_EQ(entriesOfFrame7, 1);
  for (const FrameKey& k : cache.inFlight) EXPECT_NE(k.instanceId, host->state().filterInstanceId);
}

}  // namespace
}  // namespace brivana
