#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Paint.h"
#include "plugin/retouch/Scale.h"
#include "retouch/PlaneRefs.h"

namespace brivana {
namespace {

using test::Plane;

// Everything one face's retouch asks of the primitives, at a size where every loop is split over the pool.
struct Work {
  Plane blurred, quarter, normalised, scaled, painted;
};

Work RetouchPrimitives(const Plane& y, const Plane& mask, int w, int h) {
  Work r;
  Plane inPlace = y;
  blurMany({BlurJob{&y, &r.blurred, 3}, BlurJob{&y, &r.quarter, 14}, BlurJob{&inPlace, &inPlace, 5}}, w, h);
  r.normalised = nblurSet({&y, &inPlace}, mask, w, h, {2, 10})[1][1];
  r.scaled = enlarge(shrink(y, w, h, w / 3, h / 3), w / 3, h / 3, w, h);
  r.painted = mask;
  fillPolygon(r.painted, w, h, {{10, 5}, {150, 40}, {60, 170}, {5, 120}}, 0.5f);
  stampEllipse(r.painted, w, h, Pt{90, 80}, Pt{0.8f, 0.6f}, 50, 30);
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

}  // namespace
}  // namespace brivana
