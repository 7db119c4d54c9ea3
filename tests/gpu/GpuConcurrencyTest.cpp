// Eight threads sharing the four lanes of one context: blur batches and face sessions (whose two calls lock the
// lane separately, so other jobs run on it in between) give exactly what they give on one thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gpu/GpuTestSupport.h"

namespace brivana {
namespace {

using gputest::AddSteps;
using gputest::RandomPlane;

struct Job {
  int w, h;
  std::vector<float> a, b, c, skin, diff;
};

// One unit of work: a normalised blur batch with a quarter-size job, then a face session with pores and a field.
std::vector<float> Work(GpuContext& context, const Job& j) {
  const size_t N = static_cast<size_t>(j.w) * j.h;
  const int sw = j.w / 4, sh = j.h / 4;
  const size_t n = static_cast<size_t>(sw) * sh;
  std::vector<float> out(6 * N, -7.0f);
  const GpuBlurJob jobs[] = {{j.b.data(), nullptr, &out[0], 3.0f, -1, false},
                             {j.a.data(), j.b.data(), &out[N], 3.0f, 0, false},
                             {j.a.data(), nullptr, &out[2 * N], 10.0f, -1, true}};
  if (!GpuBlurJobsIn(context, 3, jobs, j.w, j.h, sw, sh)) return {};
  std::vector<float> s0(n), s1(n), s2(n);
  GpuFaceSession* session =
      GpuFaceBeginIn(context, j.a.data(), j.b.data(), j.c.data(), j.w, j.h, sw, sh, s0.data(), s1.data(), s2.data());
  if (!session) return {};
  const int spacing = 6, cols = j.w / spacing + 2, rows = j.h / spacing + 2;
  std::vector<float> field(static_cast<size_t>(cols) * rows * 2);
  for (size_t i = 0; i < field.size(); ++i) field[i] = j.diff[i % n] * 20.0f;
  GpuFaceSteps steps = AddSteps(j.diff.data(), s1.data(), j.diff.data(), &out[3 * N], &out[4 * N], &out[5 * N]);
  steps.skin = j.skin.data();
  steps.amount = 0.5f;
  steps.sigma = 2.0f;
  steps.field = field.data();
  steps.cols = cols;
  steps.rows = rows;
  steps.spacing = spacing;
  if (!GpuFaceFinish(session, steps)) return {};
  return out;
}

TEST(GpuConcurrencyTest, EightThreadsOnFourLanesGiveTheSingleThreadResults) {
  d3d11standin::SetStandinFaults({});
  GpuContext context;
  CreateGpuContext(context);
  ASSERT_EQ(context.lanes.size(), 4u);
  ASSERT_TRUE(context.lanes[0]->faceOk);

  constexpr int kThreads = 8, kRounds = 3;
  std::vector<Job> work;
  for (int t = 0; t < kThreads; ++t) {
    Job j;
    j.w = 200 + 17 * t;
    j.h = 180 + 9 * t;
    const size_t N = static_cast<size_t>(j.w) * j.h, n = static_cast<size_t>(j.w / 4) * (j.h / 4);
    const uint32_t seed = 1000u + 10u * static_cast<uint32_t>(t);
    j.a = RandomPlane(N, seed);
    j.b = RandomPlane(N, seed + 1);
    j.c = RandomPlane(N, seed + 2);
    j.skin = RandomPlane(n, seed + 3);
    j.diff = RandomPlane(n, seed + 4, -0.1f, 0.1f);
    work.push_back(std::move(j));
  }
  std::vector<std::vector<float>> alone(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    alone[t] = Work(context, work[t]);
    ASSERT_FALSE(alone[t].empty());
  }

  std::vector<std::vector<std::vector<float>>> together(kThreads, std::vector<std::vector<float>>(kRounds));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) together[t][r] = Work(context, work[t]);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(together[t][r], alone[t]) << "thread " << t << " round " << r;
  }
  ReleaseGpuContext(context);
}

}  // namespace
}  // namespace brivana
