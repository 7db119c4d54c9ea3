#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Paint.h"
#include "plugin/retouch/Scale.h"
#include "retouch/BlurJobs.h"
#include "retouch/PlaneRefs.h"

namespace brivana {
namespace {

using test::Job;
using test::Plane;

// Everything one face's retouch asks of the primitives, at a size where every loop is split over the pool.
struct Work {
  Plane blurred, quarter, normalised, scaled, painted;
};

Work RetouchPrimitives(const Plane& y, const Plane& mask, int w, int h) {
  Work r;
  Plane inPlace = y;
  blurMany({Job(y, r.blurred, w, h, 3), Job(y, r.quarter, w, h, 14), Job(inPlace, inPlace, w, h, 5)});
  r.normalised = maskedBlurs({ViewOf(y, w, h), ViewOf(inPlace, w, h)}, ViewOf(mask, w, h), {2, 10}).At(1, 1);
  r.scaled = enlarge(ViewOf(shrink(ViewOf(y, w, h), w / 3, h / 3), w / 3, h / 3), w, h);
  r.painted = mask;
  fillPolygon(ViewOf(r.painted, w, h), {{10, 5}, {150, 40}, {60, 170}, {5, 120}}, 0.5f);
  stampEllipse(ViewOf(r.painted, w, h), Pt{90, 80}, Pt{0.8f, 0.6f}, 50, 30);
  return r;
}

// Several render threads retouch at once and share the pool; each must get exactly its single-threaded result.
TEST(PrimitivesConcurrencyTest, ConcurrentCallersGetTheirOwnResults) {
  const int w = 190, h = 230, threads = 4;
  std::vector<Plane> ys, masks;
  std::vector<Work> expected;
  for (int t = 0; t < threads; ++t) {
    ys.push_back(test::RandomPlane(w, h, 100 + t));
    masks.push_back(test::RandomPlane(w, h, 200 + t));
    expected.push_back(RetouchPrimitives(ys[t], masks[t], w, h));
  }
  std::vector<Work> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) got[t] = RetouchPrimitives(ys[t], masks[t], w, h);
    });
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(got[t].blurred, expected[t].blurred) << t;
    EXPECT_EQ(got[t].quarter, expected[t].quarter) << t;
    EXPECT_EQ(got[t].normalised, expected[t].normalised) << t;
    EXPECT_EQ(got[t].scaled, expected[t].scaled) << t;
    EXPECT_EQ(got[t].painted, expected[t].painted) << t;
  }
}

// The spare planes are one store for every thread: a plane taken is held by its taker alone until given back, and
// threads that end leave the store usable for the others.
TEST(PrimitivesConcurrencyTest, SparePlanesAreNeverHeldByTwoThreads) {
  const int threads = 6, rounds = 200;
  std::vector<int> clashes(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        const size_t n = 1000 + 37 * static_cast<size_t>((t + round) % 5);
        Plane a = takePlane(n), b = takePlane(n / 2 + 1);
        std::fill(a.begin(), a.end(), static_cast<float>(t));
        std::fill(b.begin(), b.end(), static_cast<float>(-t));
        std::this_thread::yield();
        for (float v : a) clashes[t] += v != static_cast<float>(t);
        for (float v : b) clashes[t] += v != static_cast<float>(-t);
        givePlane(a);
        givePlane(b);
      }
    });
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(clashes[t], 0) << t;
  Plane after = takePlane(1000);
  EXPECT_EQ(after.size(), 1000u);
  givePlane(after);
}

}  // namespace
}  // namespace brivana
