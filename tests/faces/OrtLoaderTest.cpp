// Loading the runtime and the models, the GPU decision and its crash sentinel, and RunModel's failures, with the
// stand-in runtime in temporary plug-in folders.
#include <cstdio>

#include <gtest/gtest.h>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/faces/Ort.h"
#include "tests/faces/FakeRuntime.h"

namespace brivana {
namespace {

using test::AdapterZero;
using test::AppDataScope;
using test::FakeRuntimeFolder;
using test::ModelState;
using test::NewLoader;
using test::NoAdapter;
using test::TempFolder;

// Runs f with standard error captured (log lines go there as well as to the log file) and returns what it wrote.
template <class F>
std::string StderrOf(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

const std::string kCrashLine =
    "face finding on the CPU (the GPU face finder was running when Premiere or After Effects last crashed)";

class OrtLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "the local app data folder of Windows cannot be redirected to a test folder";
#endif
  }
  TempFolder appData;
  AppDataScope scope{appData.str()};
  std::string Sentinel() const { return (appData.path() / "Brivana" / "gpu-faces-trying").string(); }
};

TEST_F(OrtLoaderTest, NoRuntimeMeansNoFacesForGood) {
  TempFolder empty;
  OrtLoader& loader = NewLoader(empty.str());
  const std::vector<uint8_t> grey(200 * 200 * 4, 128);
  std::string log = StderrOf([&] {
    EXPECT_EQ(GetOrt(loader), nullptr);
    EXPECT_TRUE(DetectFacesOnnx(loader, grey.data(), 200, 200, 800, nullptr, true).empty());
  });
  EXPECT_NE(log.find("face finding off"), std::string::npos) << log;

  // A runtime that appears later changes nothing: the failed load is final for the process. (A loader that had
  // not tried yet would now succeed.)
  FakeRuntimeFolder later;
  std::filesystem::copy(later.folder.path(), empty.path(), std::filesystem::copy_options::recursive);
  EXPECT_EQ(GetOrt(loader), nullptr);
  StderrOf([&] { EXPECT_NE(GetOrt(NewLoader(empty.str())), nullptr); });
}

TEST_F(OrtLoaderTest, ApiVersionsFrom16To31AreAccepted) {
  struct Case {
    int oldest, newest;
    bool loads;
  };
  for (const Case& c : {Case{1, 15, false}, Case{32, 40, false}, Case{1, 16, true}, Case{31, 40, true}}) {
    SCOPED_TRACE(testing::Message() << "runtime offers " << c.oldest << " to " << c.newest);
    FakeOrtConfig config;
    config.oldestApi = c.oldest;
    config.newestApi = c.newest;
    FakeRuntimeFolder folder(config);
    OrtLoader& loader = NewLoader(folder.str());
    StderrOf([&] { EXPECT_EQ(GetOrt(loader) != nullptr, c.loads); });
    EXPECT_EQ(GetOrt(loader) != nullptr, c.loads);  // the same answer from the cache
    EXPECT_EQ(folder.Stats().envs, c.loads ? 1 : 0);
  }
}

TEST_F(OrtLoaderTest, TheRuntimesOwnVersionDecidesTheFirstApiVersionAskedFor) {
  // A runtime asked for an API version it does not serve prints a complaint on the user's console.
  struct Case {
    const char* version;
    int newest;
    int unserved;
  };
  for (const Case& c : {Case{"1.30.0", 30, 0}, Case{"1.16.3", 16, 0}, Case{"1.40.0", 40, 0}, Case{"2.0.0", 30, 1},
                        Case{"unknown", 29, 2}}) {
    SCOPED_TRACE(c.version);
    FakeOrtConfig config;
    std::snprintf(config.version, sizeof config.version, "%s", c.version);
    config.oldestApi = 16;
    config.newestApi = c.newest;
    FakeRuntimeFolder folder(config);
    OrtLoader& loader = NewLoader(folder.str());
    StderrOf([&] { EXPECT_NE(GetOrt(loader), nullptr); });
    EXPECT_EQ(folder.Stats().unservedApiRequests, c.unserved);
  }
}

TEST_F(OrtLoaderTest, MissingOrCorruptModelsGiveNoFacesAndALogLine) {
  struct Case {
    ModelState detector, landmarks;
    const char* error;
  };
  for (const Case& c : {Case{ModelState::kMissing, ModelState::kGood, "file not found"},
                        Case{ModelState::kGood, ModelState::kCorrupt, "Protobuf parsing failed"},
                        Case{ModelState::kCorrupt, ModelState::kMissing, "Protobuf parsing failed"}}) {
    FakeRuntimeFolder folder({}, true, c.detector, c.landmarks);
    OrtLoader& loader = NewLoader(folder.str());
    const std::vector<uint8_t> grey(200 * 200 * 4, 128);
    const std::string log = StderrOf([&] {
      EXPECT_EQ(GetOrt(loader), nullptr);
      EXPECT_TRUE(DetectFacesOnnx(loader, grey.data(), 200, 200, 800, nullptr, true).empty());
    });
    EXPECT_NE(log.find(std::string("face finding off (Load model failed: ") + c.error + ")"), std::string::npos) << log;
    EXPECT_EQ(folder.Stats().runs, 0);
  }
}

TEST_F(OrtLoaderTest, GpuSessionsWhenDirectMlSetsUp) {
  FakeOrtConfig config;
  std::snprintf(config.watchPath, sizeof config.watchPath, "%s", Sentinel().c_str());
  FakeRuntimeFolder folder(config);
  OrtLoader& loader = NewLoader(folder.str(), AdapterZero);
  Ort* ort = nullptr;
  const std::string log = StderrOf([&] { ort = GetOrt(loader); });
  ASSERT_NE(ort, nullptr);
  EXPECT_NE(log.find("face finding on the GPU (DirectML)"), std::string::npos) << log;
  EXPECT_TRUE(ort->gpu);
  EXPECT_EQ(ort->slots.size(), 4u);
  EXPECT_EQ(ort->slots[0]->detector, ort->detector);
  EXPECT_EQ(ort->slots[0]->landmarks, ort->landmarks);
  const FakeOrtStats s = folder.Stats();
  EXPECT_EQ(s.dmlSessions, 8);
  EXPECT_EQ(s.lastDmlDevice, 0);
  EXPECT_EQ(s.watchedFileExisted, 1);  // the sentinel was written before the first GPU session
  EXPECT_TRUE(platform::FileExists(Sentinel()));
  EXPECT_EQ(ort->sentinelPath, Sentinel());
}

TEST_F(OrtLoaderTest, ThreeHundredGpuRunsRemoveTheSentinel) {
  FakeRuntimeFolder folder;
  OrtLoader& loader = NewLoader(folder.str(), AdapterZero);
  Ort* ort = nullptr;
  StderrOf([&] { ort = GetOrt(loader); });
  ASSERT_NE(ort, nullptr);
  ASSERT_TRUE(ort->gpu);
  std::vector<float> crop(256 * 256 * 3, 0.0f);
  const int64_t shape[4] = {1, 256, 256, 3};
  const char* names[2] = {"Identity", "Identity_1"};
  auto run = [&] {
    std::vector<OrtValue*> out;
    EXPECT_TRUE(RunModel(ort, ort->landmarks, "input_12", crop.data(), shape, names, 2, out));
    ReleaseValues(*ort, out);
  };
  for (int i = 0; i < 299; ++i) run();
  EXPECT_TRUE(platform::FileExists(Sentinel()));
  run();
  EXPECT_FALSE(platform::FileExists(Sentinel()));
  EXPECT_TRUE(ort->sentinelPath.empty());
  // A new sentinel (another process starting) is not touched by later runs of this one.
  ASSERT_TRUE(platform::CreateEmptyFile(Sentinel()));
  for (int i = 0; i < 10; ++i) run();
  EXPECT_TRUE(platform::FileExists(Sentinel()));
  EXPECT_EQ(ort->gpuRuns.load(), 310);
  EXPECT_EQ(folder.Stats().liveValues, 0);
}

TEST_F(OrtLoaderTest, SentinelFromACrashKeepsThisProcessOnTheCpu) {
  ASSERT_TRUE(platform::CreateFolder((appData.path() / "Brivana").string()));
  ASSERT_TRUE(platform::CreateEmptyFile(Sentinel()));
  FakeRuntimeFolder folder;
  OrtLoader& loader = NewLoader(folder.str(), AdapterZero);
  Ort* ort = nullptr;
  const std::string log = StderrOf([&] { ort = GetOrt(loader); });
  ASSERT_NE(ort, nullptr);
  EXPECT_NE(log.find(kCrashLine), std::string::npos) << log;
  EXPECT_FALSE(ort->gpu);
  EXPECT_TRUE(ort->slots.empty());
  EXPECT_EQ(folder.Stats().dmlSessions, 0);
  EXPECT_EQ(folder.Stats().sessionsOpened, 2);
  EXPECT_TRUE(platform::FileExists(Sentinel()));
}

TEST_F(OrtLoaderTest, FailedGpuSetUpFallsBackToTheCpuAndRemovesTheSentinel) {
  struct Case {
    const char* name;
    bool directMlFile;
    int (*adapter)();
    int failDml;
    int gpuSessionsThatOpen;
    const char* line;
  };
  const Case cases[] = {
      {"no adapter", true, NoAdapter, 0, -1, "face finding on the CPU (no DirectML)"},
      {"no DirectML library", false, AdapterZero, 0, -1, "face finding on the CPU (no DirectML)"},
      {"provider fails", true, AdapterZero, 1, -1, "face finding on the CPU (DirectML device could not be created)"},
      {"landmark model does not open on the GPU", true, AdapterZero, 0, 1,
       "face finding on the CPU (out of device memory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOrtConfig config;
    config.failDml = c.failDml;
    config.gpuSessionsThatOpen = c.gpuSessionsThatOpen;
    FakeRuntimeFolder folder(config, c.directMlFile);
    OrtLoader& loader = NewLoader(folder.str(), c.adapter);
    Ort* ort = nullptr;
    const std::string log = StderrOf([&] { ort = GetOrt(loader); });
    ASSERT_NE(ort, nullptr);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_FALSE(ort->gpu);
    EXPECT_TRUE(ort->slots.empty());
    EXPECT_EQ(folder.Stats().sessionsOpened - folder.Stats().dmlSessions, 2);  // the CPU pair
    EXPECT_FALSE(platform::FileExists(Sentinel()));
    EXPECT_TRUE(ort->sentinelPath.empty());
  }
}

TEST_F(OrtLoaderTest, OnlyTheMainPairOpeningGivesOneSlot) {
  FakeOrtConfig config;
  config.gpuSessionsThatOpen = 3;  // the main pair and one more detector
  FakeRuntimeFolder folder(config);
  OrtLoader& loader = NewLoader(folder.str(), AdapterZero);
  Ort* ort = nullptr;
  StderrOf([&] { ort = GetOrt(loader); });
  ASSERT_NE(ort, nullptr);
  EXPECT_TRUE(ort->gpu);
  EXPECT_EQ(ort->slots.size(), 1u);
}

#if !defined(_WIN32)
TEST_F(OrtLoaderTest, WithoutALocalAppDataFolderTheGpuIsTriedWithoutASentinel) {
  const char* home = std::getenv("HOME");
  const std::string oldHome = home ? home : "";
  AppDataScope::Set("relative/not/allowed");
  unsetenv("HOME");
  FakeRuntimeFolder folder;
  OrtLoader& loader = NewLoader(folder.str(), AdapterZero);
  Ort* ort = nullptr;
  StderrOf([&] { ort = GetOrt(loader); });
  if (home) setenv("HOME", oldHome.c_str(), 1);
  ASSERT_NE(ort, nullptr);
  EXPECT_TRUE(ort->gpu);
  EXPECT_TRUE(ort->sentinelPath.empty());
  EXPECT_FALSE(std::filesystem::exists("relative"));
}
#endif

TEST_F(OrtLoaderTest, FailedRunReportsTheErrorAndReleasesTheInput) {
  FakeOrtConfig config;
  config.failRun = 1;
  FakeRuntimeFolder folder(config);
  OrtLoader& loader = NewLoader(folder.str());
  Ort* ort = nullptr;
  StderrOf([&] { ort = GetOrt(loader); });
  ASSERT_NE(ort, nullptr);
  std::vector<float> crop(256 * 256 * 3, 0.5f);
  const int64_t shape[4] = {1, 256, 256, 3};
  const char* names[2] = {"Identity", "Identity_1"};
  std::vector<OrtValue*> out;
  EXPECT_FALSE(RunModel(ort, ort->landmarks, "input_12", crop.data(), shape, names, 2, out));
  EXPECT_EQ(LastError(*ort), "inference failed");
  ReleaseValues(*ort, out);
  EXPECT_EQ(folder.Stats().liveValues, 0);
  EXPECT_EQ(crop[12345], 0.5f);
  // A failed inference is no face, never a crash.
  std::vector<Pt> mesh{{1, 2}};
  const Img img{reinterpret_cast<const uint8_t*>(crop.data()), 64, 64, 256};
  EXPECT_EQ(Mesh(ort, img, Affine{}, mesh), 0.0f);
  EXPECT_EQ(mesh.size(), 1u);
}

TEST(DirectMlVersion, From1_15_4On) {
  struct Case {
    uint16_t major, minor, build;
    bool accepted;
  };
  for (const Case& c : {Case{1, 15, 3, false}, Case{1, 15, 4, true}, Case{1, 16, 0, true}, Case{0, 0, 0, false},
                        Case{1, 14, 65535, false}, Case{2, 0, 0, true}, Case{0, 65535, 65535, false}})
    EXPECT_EQ(DirectMlVersionAccepted(c.major, c.minor, c.build), c.accepted)
        << c.major << "." << c.minor << "." << c.build;
}

}  // namespace
}  // namespace brivana
