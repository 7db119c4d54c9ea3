// Many threads in the loader, RunModel's slot pool and the face-list cache at once, on the stand-in runtime (the
// real ONNX Runtime is not built for ThreadSanitizer, the stand-in is).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Ort.h"
#include "plugin/faces/SparePool.h"
#include "plugin/host/FindFaces.h"
#include "tests/faces/FakeRuntime.h"
#include "tests/faces/HostFrames.h"

namespace brivana {
namespace {

using test::AdapterZero;
using test::AppDataScope;
using test::FakeRuntimeFolder;
using test::NewLoader;
using test::TempFolder;

template <class F>
void OnThreads(int n, F f) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back([&f, t] { f(t); });
  for (auto& t : threads) t.join();
}

// The GPU branch of the loader reads and writes the crash sentinel in the local app data folder, which only the POSIX
// side can point at a test folder; on Windows a sentinel left by another test would send the loader to the CPU.
#if defined(_WIN32)
#define SKIP_WITHOUT_TEST_APP_DATA() GTEST_SKIP() << "the local app data folder of Windows cannot be redirected"
#else
#define SKIP_WITHOUT_TEST_APP_DATA() (void)0
#endif

class FacesConcurrencyTest : public testing::Test {
 protected:
  TempFolder appData;
  AppDataScope scope{appData.str()};

  Ort* Load(FakeRuntimeFolder& folder, int (*adapter)()) {
    OrtLoader& loader = NewLoader(folder.str(), adapter);
    testing::internal::CaptureStderr();
    Ort* ort = GetOrt(loader);
    testing::internal::GetCapturedStderr();
    return ort;
  }

  // Each thread runs the landmark model `runs` times (and the detector every tenth time); returns the failures.
  static int Hammer(Ort* ort, int threads, int runs) {
    std::vector<float> crop(256 * 256 * 3, 0.0f), blob(3 * 640 * 640, 0.0f);
    const int64_t cropShape[4] = {1, 256, 256, 3}, blobShape[4] = {1, 3, 640, 640};
    const char* mesh[2] = {"Identity", "Identity_1"};
    const char* det[12] = {"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                           "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
    std::atomic<int> failures{0};
    OnThreads(threads, [&](int) {
      for (int i = 0; i < runs; ++i) {
        std::vector<OrtValue*> out;
        const bool detector = i % 10 == 9;
        const bool ok = detector ? RunModel(ort, ort->detector, "input", blob.data(), blobShape, det, 12, out)
                                 : RunModel(ort, ort->landmarks, "input_12", crop.data(), cropShape, mesh, 2, out);
        if (!ok) ++failures;
        ReleaseValues(*ort, out);
      }
    });
    return failures;
  }
};

TEST_F(FacesConcurrencyTest, GpuSlotsRunOneInferenceEachAndCountEveryRun) {
  SKIP_WITHOUT_TEST_APP_DATA();
  FakeOrtConfig config;
  config.runDelayMicros = 300;
  FakeRuntimeFolder folder(config);
  Ort* ort = Load(folder, AdapterZero);
  ASSERT_NE(ort, nullptr);
  ASSERT_EQ(ort->slots.size(), 4u);
  const std::string sentinel = (appData.path() / "Brivana" / "gpu-faces-trying").string();
  ASSERT_TRUE(platform::FileExists(sentinel));

  EXPECT_EQ(Hammer(ort, 8, 50), 0);
  const FakeOrtStats s = folder.Stats();
  EXPECT_EQ(s.overlappingSessionRuns, 0);  // never two inferences in one GPU session
  EXPECT_LE(s.maxConcurrentRuns, 4);
  EXPECT_GE(s.maxConcurrentRuns, 2);  // idle slots are taken rather than waited for
  EXPECT_EQ(ort->gpuRuns.load(), 400);
  EXPECT_FALSE(platform::FileExists(sentinel));
  EXPECT_EQ(s.liveValues, 0);
  EXPECT_EQ(ort->counters.landmarkRuns + ort->counters.detectorRuns, 400);
}

TEST_F(FacesConcurrencyTest, OneSlotQueuesEveryone) {
  SKIP_WITHOUT_TEST_APP_DATA();
  FakeOrtConfig config;
  config.runDelayMicros = 200;
  config.gpuSessionsThatOpen = 2;
  FakeRuntimeFolder folder(config);
  Ort* ort = Load(folder, AdapterZero);
  ASSERT_NE(ort, nullptr);
  ASSERT_EQ(ort->slots.size(), 1u);
  EXPECT_EQ(Hammer(ort, 6, 20), 0);
  EXPECT_EQ(folder.Stats().overlappingSessionRuns, 0);
  EXPECT_EQ(folder.Stats().maxConcurrentRuns, 1);
}

TEST_F(FacesConcurrencyTest, CpuSessionsAreSharedAndFailuresRecordedSafely) {
  FakeOrtConfig config;
  config.runDelayMicros = 200;
  FakeRuntimeFolder folder(config, false);
  Ort* ort = Load(folder, test::NoAdapter);
  ASSERT_NE(ort, nullptr);
  ASSERT_FALSE(ort->gpu);
  EXPECT_EQ(Hammer(ort, 6, 20), 0);
  EXPECT_GE(folder.Stats().maxConcurrentRuns, 2);

  config.failRun = 1;
  folder.Setup(config);
  EXPECT_EQ(Hammer(ort, 6, 10), 60);
  EXPECT_EQ(LastError(*ort), "inference failed");
  EXPECT_EQ(folder.Stats().liveValues, 0);
}

TEST_F(FacesConcurrencyTest, FirstLoadFromManyThreadsLoadsOnce) {
  SKIP_WITHOUT_TEST_APP_DATA();
  FakeRuntimeFolder folder;
  OrtLoader& loader = NewLoader(folder.str(), AdapterZero);
  std::vector<Ort*> seen(8, nullptr);
  testing::internal::CaptureStderr();
  OnThreads(8, [&](int t) { seen[t] = GetOrt(loader); });
  testing::internal::GetCapturedStderr();
  ASSERT_NE(seen[0], nullptr);
  for (Ort* o : seen) EXPECT_EQ(o, seen[0]);
  EXPECT_EQ(folder.Stats().envs, 1);
  EXPECT_EQ(folder.Stats().dmlSessions, 8);
}

TEST_F(FacesConcurrencyTest, CacheServesManyThreads) {
  FakeRuntimeFolder folder;
  OrtLoader& loader = NewLoader(folder.str());
  testing::internal::CaptureStderr();
  ASSERT_NE(GetOrt(loader), nullptr);
  testing::internal::GetCapturedStderr();
  FaceListCache cache;
  // Three small pictures, each with one red square (a face to the toy models), searched by four threads in turn.
  const int w = 128, h = 64;
  std::vector<std::vector<uint8_t>> pictures;
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 128);
    for (int y = 20; y < 40; ++y)
      for (int x = 40 + p; x < 60 + p; ++x) {
        uint8_t* q = &px[(static_cast<size_t>(y) * w + x) * 4];
        q[0] = 255, q[1] = 0, q[2] = 0;
      }
    pictures.push_back(std::move(px));
  }
  std::atomic<int> wrong{0};
  OnThreads(4, [&](int t) {
    for (int i = 0; i < 3; ++i) {
      const auto& px = pictures[(t + i) % 3];
      if (DetectFacesCached(cache, loader, px.data(), w, h, w * 4, nullptr, nullptr, true).size() != 1) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(cache.lists.size(), 3u);
  EXPECT_EQ(cache.ages.size(), 3u);
}

TEST(FaceFindingBuffers, ImagesAndKeysOnManyThreadsMatchTheirLoneResults) {
  // Host threads making face-finding images at once (whole, or from overlapping rectangles), each cutting its key
  // and rows into pool jobs, while others take and give back spare buffers: every image and key is what one thread
  // alone makes, and no spare buffer is ever held by two threads.
  struct Frame {
    int w, h;
    Fmt fmt;
  };
  const Frame frames[] = {{1931, 67, kFmtBgra8}, {300, 97, kFmtArgb16}, {700, 45, kFmtBgra32f}, {1283, 80, kFmtArgb8}};
  std::vector<std::unique_ptr<test::HostFrame>> hosts;
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint64_t> keys;
  for (const Frame& f : frames) {
    hosts.push_back(std::make_unique<test::HostFrame>(test::RandomRgba(f.w, f.h, f.w), f.w, f.h, f.fmt));
    int w, h;
    float s;
    FaceFindingSize(f.w, f.h, w, h, s);
    images.emplace_back(static_cast<size_t>(w) * h * 4);
    keys.push_back(FillFaceFindingImage(hosts.back()->layer, f.fmt, w, h, s, images.back().data()));
  }
  SparePool<int> pool(2);
  std::atomic<int> wrong{0};
  OnThreads(6, [&](int t) {
    for (int i = 0; i < 6; ++i) {
      if (t >= 4) {
        Spare<int> spare(pool, 5000);
        std::fill(spare.data(), spare.data() + 5000, t * 100 + i);
        std::this_thread::yield();
        if (std::count(spare.data(), spare.data() + 5000, t * 100 + i) != 5000) ++wrong;
        continue;
      }
      const int k = (t + i) % 4;
      int w, h;
      float s;
      FaceFindingSize(frames[k].w, frames[k].h, w, h, s);
      std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
      if (i % 2 == 1) {
        // Overlapping rectangles covering the image, their rows shared out among the pool's threads.
        MakeFaceFindingPixels(hosts[k]->layer, frames[k].fmt, w, h, s,
                              {{0, 0, w / 2 + 9, h}, {w / 3, 5, w, h}, {w / 4, 0, w, 7}}, image.data());
        if (image != images[k]) ++wrong;
        continue;
      }
      if (FillFaceFindingImage(hosts[k]->layer, frames[k].fmt, w, h, s, image.data()) != keys[k] || image != images[k])
        ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(pool.Held(), 2u);
}

}  // namespace
}  // namespace brivana
