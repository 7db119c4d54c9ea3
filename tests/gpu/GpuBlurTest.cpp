// Blur batches and the device layer under them: job forms against their CPU meaning, the declines, pool size
// classes and budget, and failures that must give everything back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"
#include "plugin/retouch/Scale.h"

namespace brivana {
namespace {

using gputest::HeldLane;
using gputest::MaxDiff;
using gputest::RandomPlane;

class GpuBlurTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d3d11standin::SetStandinFaults({});
    context_ = new GpuContext();
    CreateGpuContext(*context_);
    gputest::UseTestClock(*context_);
  }
  static void TearDownTestSuite() {
    ReleaseGpuContext(*context_);
    delete context_;
  }
  void SetUp() override { ASSERT_FALSE(context_->lanes.empty()); }
  void TearDown() override { d3d11standin::SetStandinFaults({}); }
  static GpuContext* context_;
};
GpuContext* GpuBlurTest::context_ = nullptr;

// One batch of every job form, each against what it means on the CPU: the exact Gaussian, the quarter-size path,
// weights, normalisation by an earlier job, copies below sigma 0.5, and normalisation that points at the job
// itself or a later one, which does nothing.
TEST_F(GpuBlurTest, EveryJobFormGivesItsCpuMeaning) {
  const int w = 211, h = 199, sw = 52, sh = 49;
  const size_t N = static_cast<size_t>(w) * h;
  const std::vector<float> X = RandomPlane(N, 21u, -0.5f, 1.5f);
  std::vector<float> M = RandomPlane(N, 22u);
  for (size_t i = 0; i < N; i += 5) M[i] = 0.0f;
  std::vector<float> XM(N);
  for (size_t i = 0; i < N; ++i) XM[i] = X[i] * M[i];
  std::vector<std::vector<float>> out(9, std::vector<float>(N, -7.0f));
  const GpuBlurJob jobs[] = {
      {M.data(), nullptr, out[0].data(), 2.5f, -1, false},   // 0 plain blur of the mask
      {X.data(), M.data(), out[1].data(), 2.5f, 0, false},   // 1 normalised by job 0
      {X.data(), nullptr, out[2].data(), 9.0f, -1, true},    // 2 quarter size
      {X.data(), nullptr, out[3].data(), 0.3f, -1, false},   // 3 copy
      {X.data(), M.data(), out[4].data(), 0.2f, -1, false},  // 4 product, no blur
      {X.data(), M.data(), out[5].data(), 0.2f, 0, false},   // 5 product divided by job 0
      {X.data(), nullptr, out[6].data(), 1.5f, 6, false},    // 6 normalised by itself: ignored
      {X.data(), nullptr, out[7].data(), 1.5f, 8, false},    // 7 normalised by a later job: ignored
      {M.data(), nullptr, out[8].data(), 0.4f, -1, true},    // 8 reduced but no blur: a copy at full size
  };
  ASSERT_TRUE(GpuBlurJobsIn(*context_, 9, jobs, w, h, sw, sh));
  const std::vector<float> gm = GaussRef(M, w, h, 2.5f);
  std::vector<float> norm = GaussRef(XM, w, h, 2.5f), div(N);
  for (size_t i = 0; i < N; ++i) {
    norm[i] *= 1.0f / std::max(1e-4f, gm[i]);
    div[i] = XM[i] * (1.0f / std::max(1e-4f, gm[i]));
  }
  const float s = 9.0f / (static_cast<float>(w) / sw);
  EXPECT_LT(MaxDiff(out[0], gm, true), 0.002f);
  EXPECT_LT(MaxDiff(out[1], norm, true), 0.002f);
  EXPECT_LT(MaxDiff(out[2], enlarge(ViewOf(GaussRef(shrink(ViewOf(X, w, h), sw, sh), sw, sh, s), sw, sh), w, h), true),
            0.002f);
  EXPECT_EQ(out[3], X);
  EXPECT_EQ(out[4], XM);
  EXPECT_LT(MaxDiff(out[5], div, true), 0.002f);
  EXPECT_LT(MaxDiff(out[6], GaussRef(X, w, h, 1.5f), true), 0.002f);
  EXPECT_LT(MaxDiff(out[7], GaussRef(X, w, h, 1.5f), true), 0.002f);
  EXPECT_EQ(out[8], M);
}

// A mask of zeros: the normalised results are 0 / 1e-4 = 0, not numbers blown up by a tiny divisor.
TEST_F(GpuBlurTest, ZeroMaskGivesZeroNormalisedResults) {
  const int w = 200, h = 200;
  const size_t N = static_cast<size_t>(w) * h;
  const std::vector<float> X = RandomPlane(N, 23u), zero(N, 0.0f);
  std::vector<float> blurredMask(N, 5.0f), result(N, 5.0f);
  const GpuBlurJob jobs[] = {{zero.data(), nullptr, blurredMask.data(), 3.0f, -1, false},
                             {X.data(), zero.data(), result.data(), 3.0f, 0, false}};
  ASSERT_TRUE(GpuBlurJobsIn(*context_, 2, jobs, w, h, w / 4, h / 4));
  EXPECT_EQ(result, zero);
  EXPECT_EQ(blurredMask, zero);
}

// Declines touch nothing; an empty batch is done without the GPU; 16384 is the largest side.
TEST_F(GpuBlurTest, SizeLimitsAndEmptyBatches) {
  const std::vector<float> src = RandomPlane(16385 * 3, 24u);
  std::vector<float> dst(src.size(), -7.0f);
  const GpuBlurJob job{src.data(), nullptr, dst.data(), 1.0f, -1, false};
  EXPECT_FALSE(GpuBlurJobsIn(*context_, 1, &job, 16385, 3, 4096, 1));
  EXPECT_FALSE(GpuBlurJobsIn(*context_, 1, &job, 3, 16385, 1, 4096));
  EXPECT_FALSE(GpuBlurJobsIn(*context_, 1, &job, 0, 5, 1, 1));
  EXPECT_EQ(dst, std::vector<float>(src.size(), -7.0f));
  const int64_t dispatches = d3d11standin::GetStandinCounts().dispatches;
  EXPECT_TRUE(GpuBlurJobsIn(*context_, 0, nullptr, 300, 300, 75, 75));
  EXPECT_EQ(d3d11standin::GetStandinCounts().dispatches, dispatches);
  ASSERT_TRUE(GpuBlurJobsIn(*context_, 1, &job, 16384, 3, 4096, 1));
  EXPECT_LT(MaxDiff(std::vector<float>(dst.begin(), dst.begin() + 16384 * 3),
                    GaussRef(std::vector<float>(src.begin(), src.begin() + 16384 * 3), 16384, 3, 1.0f), true),
            0.002f);
}

// Working buffers come in classes of 65536 floats, staging buffers in 256 KiB steps with room to spare, and a
// released buffer is the next one handed out of its class.
TEST_F(GpuBlurTest, BufferSizeClassesAndReuse) {
  HeldLane held(*context_);
  GpuLane& lane = held.lane;
  GpuBatch batch;
  const GpuBuffer one = GetBuffer(lane, batch, 1);
  const GpuBuffer full = GetBuffer(lane, batch, 65536);
  const GpuBuffer more = GetBuffer(lane, batch, 65537);
  ASSERT_TRUE(one && full && more);
  D3D11_BUFFER_DESC d1{}, d2{}, d3{};
  one.buffer->GetDesc(&d1);
  full.buffer->GetDesc(&d2);
  more.buffer->GetDesc(&d3);
  EXPECT_EQ(d1.ByteWidth, 262144u);
  EXPECT_EQ(d2.ByteWidth, 262144u);
  EXPECT_EQ(d3.ByteWidth, 524288u);
  ASSERT_EQ(batch.buffers.size(), 3u);
  EXPECT_EQ(batch.buffers[0].second, 65536u);
  EXPECT_EQ(batch.buffers[2].second, 131072u);

  std::vector<float> host(65536);
  float* dst = host.data();
  ASSERT_TRUE(ReadBack(lane, batch, 1, &full, &dst, 65536));
  ASSERT_EQ(batch.staging.size(), 1u);
  EXPECT_EQ(batch.staging[0].second, 524288u);
  D3D11_BUFFER_DESC ds{};
  batch.staging[0].first->GetDesc(&ds);
  EXPECT_EQ(ds.ByteWidth, 524288u);
  ASSERT_TRUE(ReadBack(lane, batch, 1, &one, &dst, 65535));
  EXPECT_EQ(batch.staging[1].second, 262144u);

  ReleaseBatch(lane, batch);
  GpuBatch again;
  EXPECT_EQ(GetBuffer(lane, again, 100).buffer, full.buffer);  // the last one given back to its class
  ReleaseBatch(lane, again);
}

// The pools of all lanes together keep no more than one budget: what does not fit is freed when a batch ends,
// whichever lane holds the rest.
TEST_F(GpuBlurTest, PoolsOfAllLanesStayWithinOneBudget) {
  ASSERT_GE(context_->lanes.size(), 2u);
  GpuLane& first = *context_->lanes[0];
  GpuLane& second = *context_->lanes[1];
  const std::lock_guard<std::mutex> holdFirst(first.lock), holdSecond(second.lock);
  const size_t budget = first.budget;
  GpuBatch a, b;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(GetBuffer(first, a, 65536) && GetBuffer(second, b, 65536));
  // Room for four more buffers in all: the first lane gives back three, the second has room for one of its three.
  first.budget = second.budget = context_->pooledBytes + 4 * 262144;
  const int64_t live = d3d11standin::GetStandinCounts().liveBuffers;
  ReleaseBatch(first, a);
  EXPECT_EQ(d3d11standin::GetStandinCounts().liveBuffers, live);
  ReleaseBatch(second, b);
  EXPECT_EQ(d3d11standin::GetStandinCounts().liveBuffers, live - 2);
  EXPECT_EQ(context_->pooledBytes.load(), first.budget);
  size_t sum = 0;
  for (GpuLane* lane : context_->lanes) sum += lane->pooledBytes;
  EXPECT_EQ(context_->pooledBytes.load(), sum);
  first.budget = second.budget = budget;
}

// A size class that no job has given back for a while is freed, on its own lane when a job there ends, and on an
// idle lane when a job starts on another; classes in use stay.
TEST(GpuPoolTest, IdleSizeClassesAreFreed) {
  d3d11standin::StandinFaults two;
  two.failDevice = 2;
  d3d11standin::SetStandinFaults(two);
  GpuContext context;
  CreateGpuContext(context);
  d3d11standin::SetStandinFaults({});
  ASSERT_EQ(context.lanes.size(), 2u);
  gputest::UseTestClock(context);
  // The self-tests' classes were given back by the platform clock, long after 0: they never turn idle here.
  gputest::TestClock::now = 0;
  const int64_t second = 1000000;
  GpuLane& first = *context.lanes[0];
  GpuLane& other = *context.lanes[1];
  auto pooled = [](GpuLane& lane, size_t key) { return lane.bufferPool[key].size(); };
  auto cycle = [](GpuLane& lane, size_t count) {
    const std::lock_guard<std::mutex> hold(lane.lock);
    GpuBatch batch;
    ASSERT_TRUE(GetBuffer(lane, batch, count));
    ReleaseBatch(lane, batch);
  };
  cycle(first, 3 * 65536);
  cycle(other, 5 * 65536);
  ASSERT_EQ(pooled(first, 3 * 65536), 1u);
  gputest::TestClock::now += 20 * second;
  cycle(first, 4 * 65536);
  EXPECT_EQ(pooled(first, 3 * 65536), 1u);  // idle for 20 s: kept
  gputest::TestClock::now += 11 * second;
  const int64_t live = d3d11standin::GetStandinCounts().liveBuffers;
  cycle(first, 4 * 65536);
  EXPECT_EQ(pooled(first, 3 * 65536), 0u);  // idle for 31 s: freed when the lane's job ended
  EXPECT_EQ(pooled(first, 4 * 65536), 1u);
  EXPECT_EQ(pooled(other, 5 * 65536), 1u);  // an idle lane keeps its pools until a job starts somewhere
  EXPECT_EQ(d3d11standin::GetStandinCounts().liveBuffers, live - 1);
  // A job on either lane: the other lane, idle for 31 s, gives back its class too.
  const int w = 250, h = 200;
  const std::vector<float> src = RandomPlane(static_cast<size_t>(w) * h, 27u);
  std::vector<float> dst(src.size());
  const GpuBlurJob job{src.data(), nullptr, dst.data(), 1.0f, -1, false};
  ASSERT_TRUE(GpuBlurJobsIn(context, 1, &job, w, h, w / 4, h / 4));
  EXPECT_EQ(pooled(other, 5 * 65536), 0u);
  size_t sum = 0;
  for (GpuLane* lane : context.lanes) sum += lane->pooledBytes;
  EXPECT_EQ(context.pooledBytes.load(), sum);
  ReleaseGpuContext(context);
  EXPECT_EQ(context.pooledBytes.load(), 0u);
}

// A buffer, view or read-back buffer that cannot be made ends the batch with false; everything taken is given back
// (nothing is left alive beyond the pools) and the next batch runs.
TEST_F(GpuBlurTest, CreationFailuresGiveEverythingBack) {
  const int w = 300, h = 200;
  const size_t N = static_cast<size_t>(w) * h;
  const std::vector<float> X = RandomPlane(N, 25u), M = RandomPlane(N, 26u);
  std::vector<float> a(N), b(N);
  const GpuBlurJob jobs[] = {{M.data(), nullptr, a.data(), 3.0f, -1, false},
                             {X.data(), M.data(), b.data(), 12.0f, 0, true}};
  auto pooled = [&] {
    size_t n = 0;
    for (GpuLane* lane : context_->lanes) {
      for (auto& e : lane->bufferPool) n += e.second.size();
      for (auto& e : lane->stagingPool) n += e.second.size();
    }
    return n;
  };
  struct Fault {
    const char* name;
    void (*set)(d3d11standin::StandinFaults&);
  };
  const Fault faults[] = {
      {"buffer", [](d3d11standin::StandinFaults& f) { f.failBuffer = 0; }},
      {"later buffer", [](d3d11standin::StandinFaults& f) { f.failBuffer = 3; }},
      {"resource view", [](d3d11standin::StandinFaults& f) { f.failShaderResourceView = 2; }},
      {"access view", [](d3d11standin::StandinFaults& f) { f.failUnorderedAccessView = 1; }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Empty pools first, so that the batch has to make its buffers.
    for (GpuLane* lane : context_->lanes) {
      const std::lock_guard<std::mutex> hold(lane->lock);
      const size_t budget = lane->budget;
      lane->budget = 0;
      GpuBatch drain;
      for (auto& e : lane->bufferPool) {
        while (!e.second.empty()) GetBuffer(*lane, drain, e.first);
      }
      ReleaseBatch(*lane, drain);
      lane->budget = budget;
    }
    const int64_t liveBefore = d3d11standin::GetStandinCounts().liveBuffers - static_cast<int64_t>(pooled());
    d3d11standin::StandinFaults f;
    fault.set(f);
    d3d11standin::SetStandinFaults(f);
    EXPECT_FALSE(GpuBlurJobsIn(*context_, 2, jobs, w, h, w / 4, h / 4));
    d3d11standin::SetStandinFaults({});
    EXPECT_EQ(d3d11standin::GetStandinCounts().liveBuffers, liveBefore + static_cast<int64_t>(pooled()));
    EXPECT_TRUE(GpuBlurJobsIn(*context_, 2, jobs, w, h, w / 4, h / 4));
  }
}

}  // namespace
}  // namespace brivana
