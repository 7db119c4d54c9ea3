#include "plugin/retouch/PlaneView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Scale.h"
#include "plugin/retouch/StepTools.h"
#include "retouch/PlaneRefs.h"

namespace brivana {
namespace {

using test::Plane;
using test::RandomPlane;

// The primitives read a rectangle of a larger plane (rows further apart than its width) exactly as they read the
// same values copied into a plane of their own: every row from its own start, nothing from the values around it.
TEST(PlaneViewTest, PrimitivesReadARectangleAsThePlaneItHolds) {
  struct Case {
    std::string what;
    std::function<Plane(ConstPlaneView)> run;
  };
  const Case cases[] =
      {
          {"shrink", [](ConstPlaneView v) { return shrink(v, 7, 5); }},
          {"shrink growing a side", [](ConstPlaneView v) { return shrink(v, 40, 3); }},
          {"enlarge", [](ConstPlaneView v) { return enlarge(v, 61, 47); }},
          {"boxH",
           [](ConstPlaneView v) {
    Plane out;
    boxH(v, out, 3);
    return out;
           }},
          {"boxV",
           [](ConstPlaneView v) {
    Plane out;
    boxV(v, out, 4);
    return out;
           }},
             {"boxH of radius 0",
              [](ConstPlaneView v) {
    Plane out;
    boxH(v, out, 0);
    return out;
              }},
      {"MeanWhere",
       [](ConstPlaneView v) {
    const Plane mask = RandomPlane(v.width, v.height, 9);
    return Plane{steps::MeanWhere(v, ViewOf(mask, v.width, v.height), 0.5f, -1.0f)};
       }},
      };
  // Values around the rectangle are NaN: any read of them shows in the result.
  const int W = 50, H = 40, x0 = 7, y0 = 5, w = 37, h = 29;
  Plane big(static_cast<size_t>(W) * H, NAN);
  const Plane inner = RandomPlane(w, h, 3, -1.0f, 1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) big[static_cast<size_t>(y0 + y) * W + x0 + x] = inner[static_cast<size_t>(y) * w + x];
  const ConstPlaneView part = ViewOf(big, W, H).Sub(x0, y0, w, h);
  for (const Case& c : cases) {
    EXPECT_TRUE(c.run(part) == c.run(ViewOf(inner, w, h))) << c.what;
  }
}

// A primitive that resizes and overwrites its output reads a source lying in that output as it was.
TEST(PlaneViewTest, SourceLyingInTheOutputIsReadAsItWas) {
  const int w = 23, h = 17;
  const Plane src = RandomPlane(w, h, 4);
  struct Case {
    const char* what;
    std::function<void(ConstPlaneView, Plane&)> run;
  };
  const Case cases[] = {
      {"boxH", [](ConstPlaneView v, Plane& out) { boxH(v, out, 2); }},
      {"boxV", [](ConstPlaneView v, Plane& out) { boxV(v, out, 2); }},
      {"enlargeInto", [](ConstPlaneView v, Plane& out) { enlargeInto(v, 50, 41, out); }},
  };
  for (const Case& c : cases) {
    Plane expected, same = src;
    c.run(ViewOf(src, w, h), expected);
    c.run(ViewOf(same, w, h), same);
    EXPECT_TRUE(same == expected) << c.what;
  }
}

}  // namespace
}  // namespace brivana
