// Crop conversions and cutting, and the face measures every retouch step takes its sizes from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Paint.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::MakeFace;

float Dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(ColourConversion, RoundTripsAndKeepsGreyNeutral) {
  for (float r : {0.0f, 0.1f, 0.5f, 0.93f, 1.0f, 1.7f}) {
    for (float g : {0.0f, 0.33f, 1.0f}) {
      for (float b : {0.0f, 0.61f, 1.0f, -0.2f}) {
        float y, cb, cr, r2, g2, b2;
        RgbToYCbCr(r, g, b, y, cb, cr);
        YCbCrToRgb(y, cb, cr, r2, g2, b2);
        EXPECT_NEAR(r2, r, 2e-6f);
        EXPECT_NEAR(g2, g, 2e-6f);
        EXPECT_NEAR(b2, b, 2e-6f);
      }
    }
  }
  for (float v : {0.0f, 0.25f, 1.0f}) {
    float y, cb, cr;
    RgbToYCbCr(v, v, v, y, cb, cr);
    EXPECT_NEAR(y, v, 1e-6f);
    EXPECT_NEAR(cb, 0.0f, 1e-6f);
    EXPECT_NEAR(cr, 0.0f, 1e-6f);
  }
  float y, cb, cr;
  RgbToYCbCr(1, 0, 0, y, cb, cr);
  EXPECT_NEAR(y, 0.2126f, 1e-6f);
  EXPECT_NEAR(cr, 0.5f, 1e-6f);  // full red is the largest red difference
  RgbToYCbCr(0, 0, 1, y, cb, cr);
  EXPECT_NEAR(cb, 0.5f, 1e-6f);
}

TEST(CropCutting, ClampsToTheFrameAndSkipsSmallBoxes) {
  struct Case {
    float box[4];
    CropRect rect;
    bool worth;
  } cases[] = {
      {{10.7f, 20.2f, 110.9f, 220.5f}, {10, 20, 110, 220}, true},
      {{-30.5f, -4.0f, 50.0f, 60.0f}, {0, 0, 50, 60}, true},  // partly outside: clamped
      {{600.0f, 400.0f, 900.0f, 700.0f}, {600, 400, 640, 480}, true},
      {{0.0f, 0.0f, 15.9f, 100.0f}, {0, 0, 15, 100}, false},  // 15 pixels wide after truncation
      {{0.0f, 0.0f, 16.0f, 16.0f}, {0, 0, 16, 16}, true},
      {{630.0f, 10.0f, 700.0f, 90.0f}, {630, 10, 640, 90}, false},  // 10 pixels left inside the frame
      {{1e30f, -1e30f, 2e30f, 1e30f}, {641, 0, 640, 480}, false},   // far outside: no overflow, nothing to do
      {{std::numeric_limits<float>::quiet_NaN(), 0, 100, 100}, {0, 0, 100, 100}, true},
  };
  for (const Case& c : cases) {
    const CropRect r = CropRectOf(c.box, 640, 480);
    EXPECT_EQ(r.x0, c.rect.x0) << c.box[0];
    EXPECT_EQ(r.y0, c.rect.y0) << c.box[1];
    EXPECT_EQ(r.x1, c.rect.x1) << c.box[2];
    EXPECT_EQ(r.y1, c.rect.y1) << c.box[3];
    EXPECT_EQ(CropWorthRetouching(r), c.worth) << c.box[0] << " " << c.box[2];
  }
}

TEST(CropCutting, MovesTheFeatureSetsButNotTheMesh) {
  Face f = MakeFace(300, 200, 100);
  f.mesh = {{5, 6}};
  f.box = {300, 200, 150, 0};
  const Face c = FaceInCrop(f, 250, 120);
  EXPECT_FLOAT_EQ(c.jaw[3].x, f.jaw[3].x - 250);
  EXPECT_FLOAT_EQ(c.innerLips[7].y, f.innerLips[7].y - 120);
  EXPECT_FLOAT_EQ(c.rightIris[0].x, f.rightIris[0].x - 250);
  EXPECT_FLOAT_EQ(c.nose[13].y, f.nose[13].y - 120);
  EXPECT_FLOAT_EQ(c.mesh[0].x, 5);
  EXPECT_FLOAT_EQ(c.box.cx, 300);
}

TEST(MeasureFace, MeasuresAnUprightFace) {
  const Face f = MakeFace(200, 150, 100);
  const FaceGeometry g = MeasureFace(f, 0.5f);
  EXPECT_NEAR(g.faceWidth, 100.0f, 0.01f);
  EXPECT_NEAR(g.browCenter.x, 200.0f, 1e-3f);
  EXPECT_NEAR(g.browCenter.y, 137.0f, 1e-3f);
  EXPECT_FLOAT_EQ(g.chin.x, f.jaw[11].x);
  EXPECT_FLOAT_EQ(g.chin.y, f.jaw[11].y);
  EXPECT_NEAR(g.faceHeight, 100.0f, 1e-3f);
  EXPECT_NEAR(g.down.x, 0.0f, 1e-6f);
  EXPECT_NEAR(g.down.y, 1.0f, 1e-6f);
  EXPECT_NEAR(g.across.x, -1.0f, 1e-6f);
  EXPECT_NEAR(g.across.y, 0.0f, 1e-6f);
  EXPECT_NEAR(g.foreheadPoint.y, 137.0f - 18.0f, 1e-3f);
  EXPECT_NEAR(g.leftEyeCenter.x, 180.0f, 1e-3f);
  EXPECT_NEAR(g.rightEyeCenter.x, 220.0f, 1e-3f);
  ASSERT_EQ(g.outline.size(), 38u);
  for (size_t i = 0; i < 23; ++i) EXPECT_FLOAT_EQ(g.outline[i].x, f.jaw[i].x);
  // The arc runs from next to the last jaw point (image left) over the top back to next to the first.
  EXPECT_LT(g.outline[23].x, g.outline[37].x);
  EXPECT_LT(Dist(g.outline[23], f.jaw[22]), Dist(g.outline[23], f.jaw[0]));
  // Cheeks: half-way between the eye and the mouth corner on the same side, pushed outwards by 0.2 of the eye's
  // distance from the eye midpoint (20 pixels): left eye (180, 150), corner (183, 205) -> (177.5, 177.5).
  EXPECT_NEAR(g.leftCheek.x, 177.5f, 1e-3f);
  EXPECT_NEAR(g.leftCheek.y, 177.5f, 1e-3f);
  EXPECT_NEAR(g.rightCheek.x, 222.5f, 1e-3f);
  EXPECT_NEAR(g.rightCheek.y, 177.5f, 1e-3f);
}

TEST(MeasureFace, ForeheadHeightRaisesTheArcTop) {
  const Face f = MakeFace(200, 150, 100);
  // The middle arc point (t = 1/2) is the top itself: 0.25, 0.55 and 0.85 face heights above the brows.
  for (auto [fh, above] : {std::pair{0.0f, 25.0f}, {0.5f, 55.0f}, {1.0f, 85.0f}}) {
    const FaceGeometry g = MeasureFace(f, fh);
    EXPECT_NEAR(g.outline[23 + 7].x, 200.0f, 1e-3f) << fh;
    EXPECT_NEAR(g.outline[23 + 7].y, g.browCenter.y - above, 1e-3f) << fh;
  }
}

TEST(MeasureFace, TiltedFaceTurnsTheAxes) {
  // The same face turned by 30 degrees about (0, 0): the axes and sizes turn with it.
  const Face up = MakeFace(0, 0, 100);
  Face f = up;
  const float c = std::cos(0.5236f), s = std::sin(0.5236f);
  for (std::vector<Pt>* set : {&f.jaw, &f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.outerLips, &f.innerLips,
                               &f.nose, &f.leftIris, &f.rightIris}) {
    for (Pt& p : *set) p = {c * p.x - s * p.y, s * p.x + c * p.y};
  }
  const FaceGeometry g = MeasureFace(f, 0.5f);
  EXPECT_NEAR(g.down.x, -s, 1e-5f);
  EXPECT_NEAR(g.down.y, c, 1e-5f);
  EXPECT_NEAR(g.faceHeight, 100.0f, 1e-3f);
  const FaceGeometry u = MeasureFace(up, 0.5f);
  const Pt top = g.outline[30], topUp = u.outline[30];
  EXPECT_NEAR(top.x, c * topUp.x - s * topUp.y, 1e-3f);
  EXPECT_NEAR(top.y, s * topUp.x + c * topUp.y, 1e-3f);
}

TEST(MeasureFace, MirroredFaceSwapsEyesAndCheeksOnly) {
  const Face f = MakeFace(200, 150, 100);
  Face m = f;
  std::swap(m.leftEye, m.rightEye);
  std::swap(m.leftBrow, m.rightBrow);
  std::swap(m.leftIris, m.rightIris);
  const FaceGeometry a = MeasureFace(f, 0.5f), b = MeasureFace(m, 0.5f);
  EXPECT_NEAR(a.browCenter.x, b.browCenter.x, 1e-4f);
  EXPECT_NEAR(a.browCenter.y, b.browCenter.y, 1e-4f);
  EXPECT_FLOAT_EQ(a.chin.x, b.chin.x);
  EXPECT_NEAR(a.down.x, b.down.x, 1e-6f);
  EXPECT_NEAR(a.leftEyeCenter.x, b.rightEyeCenter.x, 1e-4f);
  EXPECT_NEAR(a.leftCheek.x, b.rightCheek.x, 1e-4f);
  EXPECT_NEAR(a.rightCheek.y, b.leftCheek.y, 1e-4f);
}

TEST(MeasureFace, EmptySetsGiveTheDocumentedFallbacks) {
  Face f;
  const FaceGeometry g = MeasureFace(f, 0.5f);
  EXPECT_FLOAT_EQ(g.faceWidth, -2e9f);
  EXPECT_FLOAT_EQ(g.faceHeight, 1.0f);
  EXPECT_TRUE(g.outline.empty());
  EXPECT_FLOAT_EQ(g.leftCheek.x, 0.0f);
}

TEST(ExpandPolygon, ScalesTheMeanRadius) {
  const std::vector<Pt> square = {{4, 4}, {6, 4}, {6, 6}, {4, 6}};  // mean radius sqrt(2)
  const std::vector<Pt> grown = ExpandPolygon(square, std::sqrt(2.0f));
  EXPECT_NEAR(grown[0].x, 3.0f, 1e-5f);
  EXPECT_NEAR(grown[2].y, 7.0f, 1e-5f);
  const std::vector<Pt> shrunk = ExpandPolygon(square, -0.5f * std::sqrt(2.0f));
  EXPECT_NEAR(shrunk[0].x, 4.5f, 1e-5f);
  // Below a radius of 1 the amount is taken against 1: a tiny polygon grows by a factor, not explodes.
  const std::vector<Pt> tiny = ExpandPolygon({{0, 0}, {0.2f, 0}, {0.2f, 0.2f}}, 1.0f);
  EXPECT_NEAR(tiny[1].x - tiny[0].x, 0.4f, 1e-5f);
  const std::vector<Pt> same = ExpandPolygon(square, 0.0f);
  EXPECT_EQ(0, std::memcmp(same.data(), square.data(), sizeof(Pt) * 4));
  EXPECT_TRUE(ExpandPolygon({}, 3.0f).empty());
}

TEST(NeckPolygon, BandFromTheLowerJawToItsMovedCopy) {
  const Face f = MakeFace(200, 150, 100);
  const FaceGeometry g = MeasureFace(f, 0.5f);
  std::vector<Pt> low;
  for (const Pt& p : f.jaw) {
    if (p.y - g.browCenter.y > 45.0f) low.push_back(p);
  }
  ASSERT_GE(low.size(), 2u);
  const std::vector<Pt> neck = NeckPolygon(f, g, 0.35f);
  ASSERT_EQ(neck.size(), 2 * low.size());
  for (size_t i = 0; i < low.size(); ++i) {
    EXPECT_FLOAT_EQ(neck[i].x, low[i].x);
    EXPECT_FLOAT_EQ(neck[i].y, low[i].y);
    // The moved copy, walked from the last kept point back: down by the depth, a quarter nearer the chin axis.
    const Pt p = low[low.size() - 1 - i];
    const Pt q = neck[low.size() + i];
    EXPECT_NEAR(q.y, p.y + 35.0f, 1e-3f);
    EXPECT_NEAR(q.x - 200.0f, 0.75f * (p.x - 200.0f), 1e-3f);
  }
  // Filled, the band reaches from the chin down to the depth, also when the depth is more than half a face
  // height: nothing is left out right under the chin.
  const int w = 400, h = 400;
  std::vector<float> plane(static_cast<size_t>(w) * h, 0.0f);
  fillPolygon(ViewOf(plane, w, h), NeckPolygon(f, g, 0.9f), 1.0f);
  for (int y = 238; y < 326; ++y) EXPECT_EQ(plane[static_cast<size_t>(y) * w + 200], 1.0f) << y;
  EXPECT_EQ(plane[static_cast<size_t>(328) * w + 200], 0.0f);
  // A face whose jaw does not reach low enough gives no band.
  Face flat = f;
  for (Pt& p : flat.jaw) p.y = 150;
  flat.jaw[11].y = 200;
  EXPECT_TRUE(NeckPolygon(flat, MeasureFace(flat, 0.5f), 0.35f).empty());
}

TEST(UpperLid, RunsFromTheInnerCornerOverTheUpperLid) {
  const Face f = MakeFace(200, 150, 100);
  const FaceGeometry g = MeasureFace(f, 0.5f);
  for (const std::vector<Pt>* eye : {&f.leftEye, &f.rightEye}) {
    const std::vector<Pt> lid = UpperLid(*eye, g);
    // Two corners plus the 7 points above the centre of a 16-point outline.
    ASSERT_EQ(lid.size(), 9u);
    const float innerX = eye == &f.leftEye ? 189.0f : 211.0f;
    const float outerX = eye == &f.leftEye ? 171.0f : 229.0f;
    EXPECT_NEAR(lid.front().x, innerX, 1e-3f);
    EXPECT_NEAR(lid.back().x, outerX, 1e-3f);
    for (size_t i = 1; i + 1 < lid.size(); ++i) {
      EXPECT_LT(lid[i].y, 150.0f);
      EXPECT_GT(std::fabs(lid[i + 1].x - innerX), std::fabs(lid[i].x - innerX));
    }
  }
  EXPECT_TRUE(UpperLid({{0, 0}, {1, 0}, {1, 1}}, g).empty());
}

TEST(FaceRegionBox, ReachesUnderTheJawAndIgnoresNegativeExpand) {
  const Face f = MakeFace(200, 150, 100);
  const FaceGeometry g = MeasureFace(f, 0.5f);
  Settings s;
  // The lowest point is the chin moved down by the neck depth; the margin is 0.2 of the larger side.
  for (auto [neck, depth] : {std::pair{0.0f, 0.35f}, {1.0f, 1.25f}}) {
    s.includeNeck = neck;
    const RegionBox b = FaceRegionBox(f, s);
    const float maxY = g.chin.y + depth * 100.0f, minY = g.outline[30].y;
    const float m = 0.2f * std::max(maxY - minY, 100.0f);
    EXPECT_NEAR(b.y1, maxY + m, 1e-2f) << neck;
    EXPECT_NEAR(b.y0, minY - m, 1e-2f) << neck;
    EXPECT_NEAR(b.x0, 150.0f - m, 1e-2f) << neck;
    EXPECT_NEAR(b.x1, 250.0f + m, 1e-2f) << neck;
  }
  s.includeNeck = 0;
  const RegionBox at0 = FaceRegionBox(f, s);
  s.maskExpand = -1;
  const RegionBox shrunk = FaceRegionBox(f, s);
  EXPECT_EQ(0, std::memcmp(&at0, &shrunk, sizeof(RegionBox)));
  s.maskExpand = 1;
  const RegionBox grown = FaceRegionBox(f, s);
  EXPECT_LT(grown.x0, at0.x0 - 10.0f);
  // Forehead Height moves the top of the box.
  s.maskExpand = 0;
  s.foreheadHeight = 1;
  EXPECT_NEAR(FaceRegionBox(f, s).y0, at0.y0 - 30.0f - 0.2f * 30.0f, 0.05f);
}

}  // namespace
}  // namespace brivana
