#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/PlanePool.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Scale.h"
#include "plugin/retouch/Warp.h"
#include "retouch/BlurJobs.h"
#include "retouch/PlaneRefs.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using test::Job;
using test::Plane;
using test::RandomPlane;

bool SameBits(const Plane& a, const Plane& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Fills the spare planes with NaN planes of several sizes, so that any value a primitive reads from a
// spare plane before writing it shows in its result.
void PoisonSpares() {
  std::vector<Plane> planes;
  for (size_t n : {static_cast<size_t>(1), static_cast<size_t>(70), static_cast<size_t>(5000),
                   static_cast<size_t>(23000), static_cast<size_t>(90000)}) {
    for (int copies = 0; copies < 4; ++copies) {
      planes.push_back(takePlane(n));
      std::fill(planes.back().begin(), planes.back().end(), std::numeric_limits<float>::quiet_NaN());
    }
  }
  for (Plane& p : planes) givePlane(p);
}

TEST(SparePlaneTest, ShrinkSumsInTheOrderOfTheBlockAverage) {
  struct Resize {
    int w, h, dw, dh;
  } const resizes[] = {{1, 1, 1, 1},        {13, 1, 4, 1},      {101, 79, 23, 31}, {3, 4, 7, 9},
                       {2077, 40, 830, 16}, {480, 300, 61, 59}, {64, 64, 16, 16},  {50, 50, 7, 5}};
  for (const Resize& r : resizes) {
    SCOPED_TRACE(::testing::Message() << r.w << " x " << r.h << " -> " << r.dw << " x " << r.dh);
    Plane src = RandomPlane(r.w, r.h, r.w + 3 * r.h, -1.0f, 1.0f);
    src[0] = -0.0f;  // a block of negative zeros still averages to +0 in the float sum
    PoisonSpares();
    EXPECT_TRUE(SameBits(shrink(ViewOf(src, r.w, r.h), r.dw, r.dh), test::RefShrink<float>(src, r.w, r.h, r.dw, r.dh)));
  }
}

// A pooled plane goes back to the spare planes on every way out of its scope, an exception included; a move leaves
// one owner, so that no storage is given back twice (two takers would then share it); Release hands the storage
// out of the pool's care.
TEST(SparePlaneTest, PooledPlanesGoBackOnceOnEveryWayOut) {
  const size_t n = 4321;
  freeSparePlanes();
  const float* storage = nullptr;
  try {
    PooledPlane p = PooledPlane::Take(n);
    storage = p.data();
    p[0] = 42.0f;  // a spare keeps its values; a fresh plane comes zeroed
    throw std::runtime_error("a step failed");
  } catch (const std::runtime_error&) {
  }
  {
    PooledPlane again = PooledPlane::Take(n);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(again[0], 42.0f);
    PooledPlane moved = std::move(again);
    EXPECT_TRUE(again.empty());
    PooledPlane other = PooledPlane::Zeroed(n);
    for (float v : other) ASSERT_EQ(v, 0.0f);
    other = std::move(moved);  // other's own storage goes back here
    EXPECT_EQ(other.data(), storage);
  }
  {
    PooledPlane a = PooledPlane::Take(n), b = PooledPlane::Take(n), c = PooledPlane::Take(n);
    EXPECT_NE(a.data(), b.data());
    EXPECT_NE(b.data(), c.data());
    EXPECT_NE(a.data(), c.data());
    const std::vector<float> kept = c.Release();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(kept.size(), n);
  }
  PooledPlane first = PooledPlane::Take(n), second = PooledPlane::Take(n), third = PooledPlane::Take(n);
  EXPECT_NE(first.data(), second.data());
  EXPECT_NE(third.data(), first.data());
  EXPECT_NE(third.data(), second.data());
  freeSparePlanes();
}

// Results made with spare planes full of NaN, and of a larger and then a smaller size in turn, are the
// results made with fresh planes.
TEST(SparePlaneTest, ReusedPlanesGiveTheResultsOfFreshOnes) {
  struct Size {
    int w, h;
  };
  auto run = [](Size s) {
    const Plane p0 = RandomPlane(s.w, s.h, 5), p1 = RandomPlane(s.w, s.h, 6, -0.5f, 0.5f);
    Plane mask = RandomPlane(s.w, s.h, 7);
    for (size_t k = 0; k < mask.size(); k += 3) mask[k] = 0.0f;
    std::vector<Plane> out;
    for (const PooledPlane& q :
         maskedBlurs({ViewOf(p0, s.w, s.h), ViewOf(p1, s.w, s.h)}, ViewOf(mask, s.w, s.h), {1.5f, 9.0f}).blurs)
      out.push_back(q);
    Plane a, b = p1;
    blurMany({Job(p0, a, s.w, s.h, 2.0f), Job(b, b, s.w, s.h, 10.0f)});
    out.push_back(a);
    out.push_back(b);
    out.push_back(shrink(ViewOf(p0, s.w, s.h), s.w / 3, s.h / 3));
    return out;
  };
  const Size large{150, 140}, small{70, 66};
  std::vector<Plane> freshLarge, freshSmall;
  freeSparePlanes();
  freshLarge = run(large);
  freeSparePlanes();
  freshSmall = run(small);
  for (const Size s : {large, small, large}) {
    PoisonSpares();
    const std::vector<Plane> again = run(s);
    const std::vector<Plane>& fresh = s.w == large.w ? freshLarge : freshSmall;
    ASSERT_EQ(again.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_TRUE(SameBits(again[i], fresh[i])) << "result " << i << " at " << s.w << " x " << s.h;
      for (float v : again[i]) ASSERT_FALSE(std::isnan(v)) << "result " << i;
    }
  }
}

// The whole per-face retouch with every skin step on (the masks, the dark-circle window, the double chin's band),
// contour and highlight, and a reshape, run while the spare planes are crop-size planes of NaN, gives the bits of a
// run without spare planes: no step reads a plane it has not written or cleared.
TEST(SparePlaneTest, RetouchCoreWithPoisonedSparesGivesTheFreshResult) {
  const testing::FaceScene scene = testing::MakeScene(160);
  Settings s;
  s.darkCircles = 0.8f;
  s.doubleChin = 0.6f;
  s.includeNeck = 0.5f;
  s.shineRemoval = 0.5f;
  s.spotRemoval = 0.5f;
  s.brightenSkin = 0.3f;
  s.contour = 0.6f;
  s.highlight = 0.6f;
  s.slimFace = 0.4f;
  auto run = [&] {
    Crop c = scene.crop;
    std::vector<float> mask;
    RetouchCore(c, scene.face, s, &mask);
    Warp(c, scene.face, s);
    return std::vector<Plane>{c.Y, c.Cb, c.Cr, mask};
  };
  freeSparePlanes();
  const std::vector<Plane> fresh = run();
  const size_t n = scene.crop.Y.size();
  for (size_t size : {n, n / 4 + 1}) {
    std::vector<Plane> planes(24);
    for (Plane& p : planes) {
      p = takePlane(size);
      std::fill(p.begin(), p.end(), std::numeric_limits<float>::quiet_NaN());
    }
    for (Plane& p : planes) givePlane(p);
  }
  const std::vector<Plane> again = run();
  ASSERT_EQ(again.size(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_TRUE(SameBits(again[i], fresh[i])) << "plane " << i;
  EXPECT_NE(fresh[0], scene.crop.Y);
}

}  // namespace
}  // namespace brivana
