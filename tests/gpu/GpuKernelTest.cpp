// Every kernel, compiled from the module's HLSL and run on the stand-in's Vulkan device, against the CPU
// arithmetic it mirrors, on sizes that do not divide evenly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"
#include "plugin/retouch/Scale.h"

namespace brivana {
namespace {

using gputest::HeldLane;
using gputest::MaxDiff;
using gputest::RandomPlane;
using gputest::RunOne;

class GpuKernelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d3d11standin::SetStandinFaults({});
    context_ = new GpuContext();
    CreateGpuContext(*context_);
  }
  static void TearDownTestSuite() {
    ReleaseGpuContext(*context_);
    delete context_;
  }
  void SetUp() override {
    ASSERT_FALSE(context_->lanes.empty()) << "no lane on " << d3d11standin::StandinVulkanDeviceName();
  }
  static GpuContext* context_;
};
GpuContext* GpuKernelTest::context_ = nullptr;

struct Sizes {
  int w, h, sw, sh;
};

// The area average, pixel for pixel: same blocks, same order of summation, same division.
TEST_F(GpuKernelTest, ShrinkIsTheCpuShrink) {
  HeldLane held(*context_);
  for (const Sizes s : {Sizes{203, 197, 61, 59}, Sizes{37, 1001, 9, 250}, Sizes{5, 3, 17, 7}, Sizes{640, 481, 160, 120},
                        Sizes{1, 1, 1, 1}, Sizes{999, 5, 7, 5}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(s.sw) + "x" +
                 std::to_string(s.sh));
    const std::vector<float> src = RandomPlane(static_cast<size_t>(s.w) * s.h, 11u, -0.5f, 1.5f);
    const std::vector<float> gpu =
        RunOne(held.lane, kShrink, &src, nullptr, std::vector<float>(static_cast<size_t>(s.sw) * s.sh, -9.0f),
               GpuArgs{s.w, s.h, s.sw, s.sh, 0, 0, 0, 0}, s.sw, s.sh);
    EXPECT_LE(MaxDiff(gpu, shrink(ViewOf(src, s.w, s.h), s.sw, s.sh)), 1e-6f);
  }
}

// On a GPU that divides as a reciprocal times a multiply (the stand-in taking every reciprocal one step low), the
// blocks still are the CPU's: whole ratios (the quarter sizes), ratios with a common factor (3/2, 4/3, 5/2) whose
// products land on whole numbers, and uneven ones. A block edge moved by one pixel changes the average by far
// more than the bound.
TEST(GpuShrinkRatioTest, BlocksAreTheCpuBlocksWhenTheGpuDividesApproximately) {
  d3d11standin::StandinFaults approximate;
  approximate.approximateDivision = true;
  approximate.failDevice = 1;  // one lane is enough
  d3d11standin::SetStandinFaults(approximate);
  GpuContext context;
  CreateGpuContext(context);
  d3d11standin::SetStandinFaults({});
  ASSERT_EQ(context.lanes.size(), 1u);
  // The self-tests hold on such a GPU too.
  EXPECT_TRUE(context.lanes[0]->blurOk);
  EXPECT_TRUE(context.lanes[0]->faceOk);
  {
    HeldLane held(context);
    for (const Sizes s :
         {Sizes{200, 200, 50, 50}, Sizes{640, 480, 160, 120}, Sizes{300, 90, 100, 30}, Sizes{1920, 1080, 480, 270},
          Sizes{150, 100, 100, 50}, Sizes{400, 300, 300, 225}, Sizes{250, 250, 100, 100}, Sizes{203, 197, 50, 49}}) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(s.sw) + "x" +
                   std::to_string(s.sh));
      const std::vector<float> src = RandomPlane(static_cast<size_t>(s.w) * s.h, 31u);
      const std::vector<float> gpu =
          RunOne(held.lane, kShrink, &src, nullptr, std::vector<float>(static_cast<size_t>(s.sw) * s.sh, -9.0f),
                 GpuArgs{s.w, s.h, s.sw, s.sh, 0, 0, 0, 0}, s.sw, s.sh);
      // The average itself is a division, so it may differ in its last bits; the blocks may not differ at all.
      EXPECT_LE(MaxDiff(gpu, shrink(ViewOf(src, s.w, s.h), s.sw, s.sh), true), 1e-6f);
    }
  }
  ReleaseGpuContext(context);
}

// Bilinear and pixel-centre aligned, up and down, from a single pixel too.
TEST_F(GpuKernelTest, EnlargeAndEnlargeAddAreTheCpuEnlarge) {
  HeldLane held(*context_);
  for (const Sizes s : {Sizes{203, 197, 61, 59}, Sizes{7, 5, 1, 1}, Sizes{37, 1001, 9, 250}, Sizes{61, 59, 203, 197},
                        Sizes{1001, 3, 250, 2}}) {
    SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " + std::to_string(s.w) + "x" +
                 std::to_string(s.h));
    const size_t N = static_cast<size_t>(s.w) * s.h;
    const std::vector<float> small = RandomPlane(static_cast<size_t>(s.sw) * s.sh, 12u, -0.2f, 0.2f);
    const std::vector<float> base = RandomPlane(N, 13u);
    const GpuArgs args{s.w, s.h, s.sw, s.sh, 0, 0, 0, 0};
    const std::vector<float> ref = enlarge(ViewOf(small, s.sw, s.sh), s.w, s.h);
    EXPECT_LE(MaxDiff(RunOne(held.lane, kEnlarge, &small, nullptr, std::vector<float>(N, -9.0f), args, s.w, s.h), ref),
              1e-6f);
    std::vector<float> sum = base;
    for (size_t i = 0; i < N; ++i) sum[i] += ref[i];
    EXPECT_LE(MaxDiff(RunOne(held.lane, kEnlargeAdd, &small, nullptr, base, args, s.w, s.h), sum), 1e-6f);
  }
}

// The separable Gaussian of BlurH then BlurV against the exact CPU Gaussian the self-test uses, within the
// self-test's bound (0.2 % of max(1, |value|)).
TEST_F(GpuKernelTest, BlurHThenBlurVIsTheExactGaussian) {
  HeldLane held(*context_);
  struct Case {
    int w, h;
    float sigma;
  };
  for (const Case c : {Case{203, 197, 3.0f}, Case{203, 197, 0.6f}, Case{31, 1, 1.0f}, Case{1, 45, 2.5f},
                       Case{50, 49, 12.3f / 4.06f}, Case{129, 67, 12.0f}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sigma " + std::to_string(c.sigma));
    const size_t N = static_cast<size_t>(c.w) * c.h;
    const std::vector<float> src = RandomPlane(N, 14u, -1.0f, 2.0f);
    const int r = std::max(1, static_cast<int>(std::ceil(3.0f * c.sigma)));
    const GpuArgs args{c.w, c.h, 0, 0, c.sigma, r, 0, 0};
    const std::vector<float> h = RunOne(held.lane, kBlurH, &src, nullptr, std::vector<float>(N), args, c.w, c.h);
    const std::vector<float> v = RunOne(held.lane, kBlurV, &h, nullptr, std::vector<float>(N), args, c.w, c.h);
    const float d = MaxDiff(v, GaussRef(src, c.w, c.h, c.sigma), true);
    EXPECT_LT(d, 0.002f);
    std::printf("[ figures  ] Gaussian %dx%d sigma %.3f: max relative difference %.3g\n", c.w, c.h, c.sigma, d);
  }
}

// The elementwise kernels: product, division with its floor, pore texture.
TEST_F(GpuKernelTest, MulDivideAndTextureAreTheirFormulas) {
  HeldLane held(*context_);
  const int w = 203, h = 197;
  const size_t N = static_cast<size_t>(w) * h;
  const std::vector<float> a = RandomPlane(N, 15u, -1.0f, 1.0f);
  std::vector<float> b = RandomPlane(N, 16u, 0.0f, 1.0f);
  for (size_t i = 0; i < N; i += 7) b[i] = 0.0f;       // divides by the floor 1e-4
  for (size_t i = 3; i < N; i += 11) b[i] = 0.00005f;  // below the floor too
  const std::vector<float> o = RandomPlane(N, 17u, -1.0f, 1.0f);
  const GpuArgs plain{w, h, 0, 0, 0, 0, 0, 0};
  std::vector<float> mul(N), div(N), tex(N);
  const float amount = -0.65f;
  for (size_t i = 0; i < N; ++i) {
    mul[i] = a[i] * b[i];
    div[i] = o[i] * (1.0f / std::max(b[i], 1e-4f));
    tex[i] = o[i] + amount * (o[i] - a[i]) * b[i];
  }
  EXPECT_LE(MaxDiff(RunOne(held.lane, kMul, &a, &b, std::vector<float>(N), plain, w, h), mul), 0.0f);
  EXPECT_LE(MaxDiff(RunOne(held.lane, kDivide, &b, nullptr, o, plain, w, h), div, true), 1e-6f);
  const GpuArgs texture{w, h, 0, 0, 0, 0, amount, 0};
  EXPECT_LE(MaxDiff(RunOne(held.lane, kTexture, &a, &b, o, texture, w, h), tex), 1e-6f);
}

// The reshape resampling: offsets interpolated from the field, bilinear samples clamped inside the plane, pixels
// with offsets below 0.01 copied.
TEST_F(GpuKernelTest, WarpIsTheFieldResampling) {
  HeldLane held(*context_);
  struct Case {
    int w, h, spacing;
    float reach;
  };
  for (const Case c :
       {Case{203, 197, 4, 3.0f}, Case{61, 333, 7, 40.0f}, Case{2, 2, 1, 0.5f}, Case{100, 3, 2, 0.004f}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " spacing " + std::to_string(c.spacing));
    const int cols = c.w / c.spacing + 2, rows = c.h / c.spacing + 2;
    const size_t N = static_cast<size_t>(c.w) * c.h;
    const std::vector<float> src = RandomPlane(N, 18u);
    std::vector<float> field = RandomPlane(static_cast<size_t>(cols) * rows * 2, 19u, -c.reach, c.reach);
    for (size_t j = 0; j < field.size(); j += 6) field[j] = field[j + 1] = 0.0f;
    const GpuArgs args{c.w, c.h, cols, rows, 0, c.spacing, 0, 0};
    EXPECT_LE(MaxDiff(RunOne(held.lane, kWarp, &src, &field, std::vector<float>(N), args, c.w, c.h),
                      WarpRef(src, c.w, c.h, field, cols, rows, c.spacing)),
              1e-6f);
  }
}

}  // namespace
}  // namespace brivana
