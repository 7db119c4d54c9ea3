#include "plugin/gpu/Gpu.h"

#include <gtest/gtest.h>

#include <vector>

namespace brivana {
namespace {

// Without a Direct3D 11 device the context has no lanes: every hand-off declines and touches nothing, so the
// callers' CPU arithmetic is what runs.
TEST(GpuHandOffTest, WithoutLanesEveryStepDeclinesAndTouchesNothing) {
  EXPECT_EQ(GpuAdapterIndex(), -1);

  const int w = 256, h = 200, n = w * h;
  std::vector<float> src(n, 0.25f), weight(n, 1.0f), dst(n, -7.0f);
  const GpuBlurJob job{src.data(), weight.data(), dst.data(), 3.0f, -1, false};
  struct Case {
    int count, w, h;
  };
  for (const Case c : {Case{1, w, h}, Case{0, w, h}, Case{1, 16385, 3}, Case{1, 0, h}}) {
    EXPECT_FALSE(GpuBlurJobs(c.count, &job, c.w, c.h, c.w / 4, c.h / 4)) << c.count << " " << c.w;
  }
  const float* srcs[] = {src.data()};
  float* dsts[] = {dst.data()};
  const float sigmas[] = {2.0f};
  EXPECT_FALSE(GpuBlurPlanes(1, srcs, dsts, sigmas, w, h));
  EXPECT_EQ(dst, std::vector<float>(n, -7.0f));

  std::vector<float> small(64 * 50, -7.0f);
  EXPECT_EQ(GpuFaceBegin(src.data(), src.data(), src.data(), w, h, 64, 50, small.data(), small.data(), small.data()),
            nullptr);
  EXPECT_EQ(small, std::vector<float>(64 * 50, -7.0f));
  GpuFaceSteps steps;
  for (int c = 0; c < 3; ++c) {
    steps.diff[c] = small.data();
    steps.out[c] = dst.data();
  }
  steps.amount = 0.5f;
  steps.sigma = 2.0f;
  steps.spacing = 4;
  EXPECT_FALSE(GpuFaceFinish(nullptr, steps));
  EXPECT_EQ(dst, std::vector<float>(n, -7.0f));
}

}  // namespace
}  // namespace brivana
