// The Direct3D 11 code on Windows as the machine has it. Under wine the run-time compiler cannot compile the
// kernels (or no device is offered at all), so the context must end without lanes, say why in one log line, and
// leave every step to the CPU; on a Windows machine with a GPU the same test checks the lanes it gets instead.
//
// With BRIVANA_GPU_STRICT=1 in the environment the machine is meant to have a working GPU (the check on a real
// Windows machine before a release): then any fallback to the CPU, a kernel that does not compile and a failed
// self-test fail the test, and the full-resolution face steps of a wide face must run on the GPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/gpu/GpuDevice.h"
#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Scale.h"
#include "plugin/services/SpeedReport.h"
#include "plugin/services/SpeedSources.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

bool Strict() {
  const char* v = std::getenv("BRIVANA_GPU_STRICT");
  return v && *v && std::string(v) != "0";
}

TEST(GpuWindowsTest, ContextFallsBackToTheCpuOrPassesItsSelfTests) {
  ::testing::internal::CaptureStderr();
  GpuContext& context = GetGpuContext();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const char* const reasons[] = {"no DXGI: using the CPU",
                                 "no GPU found: using the CPU",
                                 "d3dcompiler_47.dll missing: using the CPU",
                                 "no Direct3D 11 device",
                                 "shader ",
                                 "self-test failed"};
  std::string reason;
  for (const char* r : reasons) {
    if (reason.empty() && log.find(r) != std::string::npos) reason = r;
  }
  std::printf("[ gpu      ] %zu lanes%s; log:\n%s", context.lanes.size(), Strict() ? " (strict)" : "", log.c_str());
  if (Strict()) {
    // Every lane up, both self-tests passed, no line of any fallback.
    EXPECT_TRUE(reason.empty()) << "strict GPU check: " << reason << "\n" << log;
    ASSERT_FALSE(context.lanes.empty()) << "strict GPU check: no GPU lane";
    EXPECT_NE(log.find("full-resolution face steps (scale, pores, reshape) on the GPU"), std::string::npos) << log;
    for (GpuLane* lane : context.lanes) {
      EXPECT_TRUE(lane->blurOk);
      EXPECT_TRUE(lane->faceOk);
    }
  }

  const int w = 260, h = 200;
  const size_t N = static_cast<size_t>(w) * h;
  std::vector<float> src(N);
  for (size_t i = 0; i < N; ++i) src[i] = static_cast<float>((i * 7919u) % 1000u) / 1000.0f;
  std::vector<float> dst(N, -7.0f);
  const GpuBlurJob job{src.data(), nullptr, dst.data(), 2.0f, -1, false};
  if (!Strict() && (context.lanes.empty() || !context.lanes[0]->blurOk)) {
    // Every fallback leaves exactly one of its lines, and nothing reaches DirectML.
    ASSERT_FALSE(reason.empty()) << log;
    if (context.lanes.empty()) {
      EXPECT_EQ(GpuAdapterIndex(), -1);
    }
    EXPECT_FALSE(GpuBlurJobs(1, &job, w, h, w / 4, h / 4));
    EXPECT_EQ(dst, std::vector<float>(N, -7.0f));
    std::printf("[ gpu      ] CPU fallback: %s\n", reason.c_str());
  } else {
    ASSERT_TRUE(GpuBlurJobs(1, &job, w, h, w / 4, h / 4));
    float d = 0;
    const std::vector<float> ref = GaussRef(src, w, h, 2.0f);
    for (size_t i = 0; i < N; ++i) d = std::max(d, std::fabs(dst[i] - ref[i]));
    EXPECT_LT(d, 0.002f);
    std::printf("[ gpu      ] GPU lanes in use, Gaussian within %g\n", d);
  }

  // A face still renders: a wide face (the reduced path, where the GPU face steps would run) is retouched.
  const testing::FaceScene scene = testing::MakeScene(620.0f);
  Crop crop = scene.crop;
  Settings settings;
  settings.smooth = 0.6f;
  settings.texture = 1.3f;
  ResetSpeedReport();
  RetouchFace(crop, scene.face, settings);
  if (Strict()) {
    // The face steps ran on the GPU and none of them on the CPU.
    EXPECT_GT(Speed().slots[kSlotGpuUploadShrink].load(), 0);
    EXPECT_GT(Speed().slots[kSlotGpuFinishDownload].load(), 0);
    EXPECT_EQ(Speed().slots[kSlotCpuFullRes].load(), 0);
  }
  double change = 0;
  bool finite = true;
  for (size_t i = 0; i < crop.Y.size(); ++i) {
    change += std::fabs(crop.Y[i] - scene.crop.Y[i]);
    finite = finite && std::isfinite(crop.Y[i]);
  }
  EXPECT_TRUE(finite);
  EXPECT_GT(change, 0.0);
}

// A face session through the public calls on the machine's GPU, against the CPU steps it stands for: the shrunk
// planes, and the full planes plus the enlarged differences. Skipped unless the GPU check is strict, as without a
// GPU the session is declined.
TEST(GpuWindowsTest, StrictFaceSessionMatchesTheCpu) {
  if (!Strict()) GTEST_SKIP() << "BRIVANA_GPU_STRICT is not set";
  const int w = 403, h = 297, sw = 100, sh = 74;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  std::vector<float> full[3], diff[3], small[3], out[3];
  for (int c = 0; c < 3; ++c) {
    full[c].resize(N);
    diff[c].resize(n);
    for (size_t i = 0; i < N; ++i) full[c][i] = static_cast<float>((i * (7919u + 13u * c)) % 1000u) / 1000.0f;
    for (size_t i = 0; i < n; ++i) diff[c][i] = static_cast<float>((i * (104729u + c)) % 200u) / 1000.0f - 0.1f;
    small[c].assign(n, -7.0f);
    out[c].assign(N, -7.0f);
  }
  GpuFaceSession* session = GpuFaceBegin(full[0].data(), full[1].data(), full[2].data(), w, h, sw, sh, small[0].data(),
                                         small[1].data(), small[2].data());
  ASSERT_NE(session, nullptr);
  GpuFaceSteps steps;
  for (int c = 0; c < 3; ++c) {
    steps.diff[c] = diff[c].data();
    steps.out[c] = out[c].data();
  }
  ASSERT_TRUE(GpuFaceFinish(session, steps));
  float d = 0;
  for (int c = 0; c < 3; ++c) {
    const std::vector<float> ref = shrink(ViewOf(full[c], w, h), sw, sh);
    const std::vector<float> up = enlarge(ViewOf(diff[c], sw, sh), w, h);
    for (size_t i = 0; i < n; ++i) d = std::max(d, std::fabs(small[c][i] - ref[i]));
    for (size_t i = 0; i < N; ++i) d = std::max(d, std::fabs(out[c][i] - (full[c][i] + up[i])));
  }
  // A block of the shrink moved by a pixel would differ by hundredths.
  EXPECT_LT(d, 1e-4f);
  std::printf("[ gpu      ] face session within %g of the CPU\n", d);
}

}  // namespace
}  // namespace brivana
