// What the GPU code leaves to the CPU before it asks Direct3D 11 anything (planes over the element count or the
// adapter's size limit, grids of too many thread groups), and a device that is found removed when a buffer cannot
// be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"

namespace brivana {
namespace {

using d3d11standin::StandinAdapter;
using d3d11standin::StandinFaults;
using gputest::RandomPlane;

constexpr uint64_t kGiB = 1ull << 30;

GpuContext* MakeContext(uint64_t memory, int lanes, const StandinFaults& extra = {}) {
  StandinFaults f = extra;
  f.replaceAdapters = true;
  f.adapters = {StandinAdapter{L"Stand-in", memory, false}};
  f.failDevice = lanes;
  d3d11standin::SetStandinFaults(f);
  auto* context = new GpuContext();
  CreateGpuContext(*context);
  d3d11standin::SetStandinFaults({});
  return context;
}

void FreeContext(GpuContext* context) {
  ReleaseGpuContext(*context);
  delete context;
}

// min(max(128, a quarter of the dedicated memory in MB), 2048) MB.
TEST(GpuLimitsTest, ResourceSizeLimitFollowsTheAdapterMemory) {
  EXPECT_EQ(MaxResourceBytes(0), 128u << 20);
  EXPECT_EQ(MaxResourceBytes(256ull << 20), 128u << 20);
  EXPECT_EQ(MaxResourceBytes(kGiB), 256u << 20);
  EXPECT_EQ(MaxResourceBytes(6 * kGiB), 1536u << 20);
  EXPECT_EQ(MaxResourceBytes(24 * kGiB), static_cast<size_t>(2048) << 20);
}

// Each job is declined without a single call that Direct3D 11 would refuse (the program's check of refusals would
// fail otherwise), without a buffer made and without touching the host planes, which here are far smaller than the
// sizes named: reading them would be caught by the address sanitizer.
TEST(GpuLimitsTest, JobsOverTheLimitsGoToTheCpuBeforeTheGpuIsAsked) {
  GpuContext* big = MakeContext(16 * kGiB, 1);  // sizes limited to 2048 MB: the element count decides
  GpuContext* small = MakeContext(kGiB, 1);     // sizes limited to 256 MB
  ASSERT_EQ(big->lanes.size(), 1u);
  ASSERT_EQ(small->lanes.size(), 1u);
  std::vector<float> tiny(64, 0.5f), out(64, -7.0f);
  const GpuBlurJob job{tiny.data(), nullptr, out.data(), 2.0f, -1, false};
  struct Case {
    const char* name;
    GpuContext* context;
    int w, h, sw, sh;
  };
  const Case cases[] = {
      {"2^27 + 1 elements after rounding", big, 16384, 8193, 4096, 2048},
      {"256 MB and more", small, 8192, 8193, 2048, 2048},
      {"a reduced plane of 65536 groups", big, 64, 64, 1048561, 1},
      {"a reduced plane over the element count", big, 64, 64, 16384, 8193},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const d3d11standin::StandinCounts before = d3d11standin::GetStandinCounts();
    EXPECT_FALSE(GpuBlurJobsIn(*c.context, 1, &job, c.w, c.h, c.sw, c.sh));
    std::vector<float> sy(64), scb(64), scr(64);
    EXPECT_EQ(GpuFaceBeginIn(*c.context, tiny.data(), tiny.data(), tiny.data(), c.w, c.h, c.sw, c.sh, sy.data(),
                             scb.data(), scr.data()),
              nullptr);
    const d3d11standin::StandinCounts after = d3d11standin::GetStandinCounts();
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
    EXPECT_EQ(after.dispatches, before.dispatches);
    EXPECT_EQ(out, std::vector<float>(64, -7.0f));
    const std::vector<std::string> refused = d3d11standin::TakeStandinRefusals();
    EXPECT_TRUE(refused.empty()) << refused.front();
  }
  // 2^26 floats would be exactly 256 MB, but their read-back buffer would not fit.
  EXPECT_FALSE(BufferFits(static_cast<size_t>(1) << 26, small->lanes[0]->maxResourceBytes));
  EXPECT_TRUE(BufferFits((static_cast<size_t>(1) << 26) - kStagingClass / 4, small->lanes[0]->maxResourceBytes));
  EXPECT_TRUE(GridFits(16 * 65535, 1));
  EXPECT_FALSE(GridFits(16 * 65535 + 1, 1));
  // A buffer asked for directly is refused the same way, and a kernel grid that is too large is not dispatched.
  GpuLane& lane = *small->lanes[0];
  {
    const std::lock_guard<std::mutex> hold(lane.lock);
    GpuBatch batch;
    EXPECT_FALSE(GetBuffer(lane, batch, static_cast<size_t>(1) << 26));
    const GpuBuffer o = GetBuffer(lane, batch, 64);
    ASSERT_TRUE(o);
    const int64_t dispatches = d3d11standin::GetStandinCounts().dispatches;
    EXPECT_FALSE(RunKernel(lane, kMul, nullptr, nullptr, o.uav, GpuArgs{64, 1, 0, 0, 0, 0, 0, 0}, 16 * 65536, 1));
    EXPECT_EQ(d3d11standin::GetStandinCounts().dispatches, dispatches);
    ReleaseBatch(lane, batch);
  }
  FreeContext(big);
  FreeContext(small);
}

// The device is removed while a buffer is made: the batch ends false, the lane is off for blurs and face steps for
// good, and later jobs go to the CPU without asking the device again.
TEST(GpuLimitsTest, DeviceRemovedAtBufferCreationSwitchesTheLaneOff) {
  GpuContext* context = MakeContext(4 * kGiB, 1);
  ASSERT_EQ(context->lanes.size(), 1u);
  ASSERT_TRUE(context->lanes[0]->blurOk && context->lanes[0]->faceOk);
  // Planes of a size class the self-tests did not leave in the pools, so that the batch has to make its first
  // buffer.
  const int w = 300, h = 300;
  const size_t N = static_cast<size_t>(w) * h;
  const std::vector<float> X = RandomPlane(N, 7u);
  std::vector<float> out(N);
  const GpuBlurJob job{X.data(), nullptr, out.data(), 2.0f, -1, false};
  StandinFaults removed;
  removed.removeDeviceAtBuffer = 0;
  d3d11standin::SetStandinFaults(removed);
  EXPECT_FALSE(GpuBlurJobsIn(*context, 1, &job, w, h, w / 4, h / 4));
  d3d11standin::SetStandinFaults({});
  EXPECT_FALSE(context->lanes[0]->blurOk);
  EXPECT_FALSE(context->lanes[0]->faceOk);
  const int64_t dispatches = d3d11standin::GetStandinCounts().dispatches;
  EXPECT_FALSE(GpuBlurJobsIn(*context, 1, &job, w, h, w / 4, h / 4));
  std::vector<float> s0(N), s1(N), s2(N);
  EXPECT_EQ(GpuFaceBeginIn(*context, X.data(), X.data(), X.data(), w, h, w / 4, h / 4, s0.data(), s1.data(), s2.data()),
            nullptr);
  EXPECT_EQ(d3d11standin::GetStandinCounts().dispatches, dispatches);
  FreeContext(context);
}

}  // namespace
}  // namespace brivana
