// The Direct3D 11 code on Windows as the machine has it. Under wine the run-time compiler cannot compile the
// kernels (or no device is offered at all), so the context must end without lanes, say why in one log line, and
// leave every step to the CPU; on a Windows machine with a GPU the same test checks the lanes it gets instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/gpu/GpuDevice.h"
#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Retouch.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

TEST(GpuWindowsTest, ContextFallsBackToTheCpuOrPassesItsSelfTests) {
  ::testing::internal::CaptureStderr();
  GpuContext& context = GetGpuContext();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const char* const reasons[] = {"no DXGI: using the CPU", "no GPU found: using the CPU",
                                 "d3dcompiler_47.dll missing: using the CPU", "no Direct3D 11 device",
                                 "shader ", "self-test failed"};
  std::string reason;
  for (const char* r : reasons) {
    if (reason.empty() && log.find(r) != std::string::npos) reason = r;
  }
  std::printf("[ gpu      ] %zu lanes; log:\n%s", context.lanes.size(), log.c_str());

  const int w = 260, h = 200;
  const size_t N = static_cast<size_t>(w) * h;
  std::vector<float> src(N);
  for (size_t i = 0; i < N; ++i) src[i] = static_cast<float>((i * 7919u) % 1000u) / 1000.0f;
  std::vector<float> dst(N, -7.0f);
  const GpuBlurJob job{src.data(), nullptr, dst.data(), 2.0f, -1, false};
  if (context.lanes.empty() || !context.lanes[0]->blurOk) {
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
  RetouchFace(crop, scene.face, settings);
  double change = 0;
  bool finite = true;
  for (size_t i = 0; i < crop.Y.size(); ++i) {
    change += std::fabs(crop.Y[i] - scene.crop.Y[i]);
    finite = finite && std::isfinite(crop.Y[i]);
  }
  EXPECT_TRUE(finite);
  EXPECT_GT(change, 0.0);
}

}  // namespace
}  // namespace brivana
