// The stroke painter and the face makeup items: the width profile along a path, what each item may change and in
// which direction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Makeup.h"
#include "retouch/CropFixture.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::MakeScene;
using testing::Same;

float At(const std::vector<float>& p, int w, int x, int y) { return p[static_cast<size_t>(y) * w + x]; }

WidthProfile Constant(float w) {
  return [w](float) { return w; };
}

TEST(Stroke, FullWithinHalfTheWidthHalfAtThreeQuartersZeroAtTheWidth) {
  const int w = 100, h = 60;
  std::vector<float> p(static_cast<size_t>(w) * h, 0.0f);
  // A horizontal path along the centres of row 20.
  stroke(ViewOf(p, w, h), {{10.5f, 20.5f}, {90.5f, 20.5f}}, Constant(8), 8);
  const struct {
    int dy;
    float value;
  } rows[] = {{0, 1}, {4, 1}, {6, 0.5f}, {8, 0}, {-4, 1}, {-6, 0.5f}, {-8, 0}, {12, 0}};
  for (const auto& r : rows) EXPECT_EQ(At(p, w, 50, 20 + r.dy), r.value) << r.dy;
  // Past the ends the distance is to the end point.
  EXPECT_EQ(At(p, w, 10 - 6, 20), 0.5f);
  EXPECT_EQ(At(p, w, 90 + 8, 20), 0.0f);
}

TEST(Stroke, TheProfileFollowsTheArcFromStartToEnd) {
  // The contour cheek hollow of a face 100 wide: 7 pixels wide at its start, 5 half-way, 3 at its end. The path
  // runs 100 pixels along y = 30.75, so that pixel centres of row 34 lie 3.75 away.
  const float fW = 100;
  const WidthProfile hollow = [fW](float u) { return fW * (0.07f - 0.04f * u); };
  const int w = 120, h = 60;
  std::vector<float> p(static_cast<size_t>(w) * h, 0.0f);
  stroke(ViewOf(p, w, h), {{10.5f, 30.75f}, {60.5f, 30.75f}, {110.5f, 30.75f}}, hollow, 0.07f * fW);
  EXPECT_EQ(At(p, w, 10, 33), 1.0f);           // 2.75 away, within half of 7
  EXPECT_NEAR(At(p, w, 60, 34), 0.5f, 1e-5f);  // 3.75 away: three quarters of 5
  EXPECT_EQ(At(p, w, 110, 34), 0.0f);          // 3.75 away, beyond 3
  EXPECT_GT(At(p, w, 10, 34), 0.5f);
}

TEST(Stroke, ShortPathsAndFarPaths) {
  const int w = 40, h = 40;
  std::vector<float> p(static_cast<size_t>(w) * h, 0.0f);
  stroke(ViewOf(p, w, h), {{20.5f, 20.5f}}, Constant(8), 8);
  EXPECT_EQ(p, std::vector<float>(p.size(), 0.0f)) << "one point paints nothing";
  // Two identical points: a soft dot, full within half the width, zero at the width.
  stroke(ViewOf(p, w, h), {{20.5f, 20.5f}, {20.5f, 20.5f}}, Constant(8), 8);
  EXPECT_EQ(At(p, w, 20, 20), 1.0f);
  EXPECT_EQ(At(p, w, 24, 20), 1.0f);
  EXPECT_EQ(At(p, w, 20, 26), 0.5f);
  EXPECT_EQ(At(p, w, 28, 20), 0.0f);
  // A path far outside the plane, or not a number, paints nothing and reads nothing outside it.
  std::vector<float> q(static_cast<size_t>(w) * h, 0.0f);
  stroke(ViewOf(q, w, h), {{-1e30f, 5}, {-1e29f, 5}}, Constant(8), 8);
  stroke(ViewOf(q, w, h), {{NAN, 5}, {10, NAN}}, Constant(8), 8);
  EXPECT_EQ(q, std::vector<float>(q.size(), 0.0f));
}

TEST(Stroke, OnlyRaisesThePlane) {
  const int w = 40, h = 40;
  std::vector<float> p(static_cast<size_t>(w) * h, 0.7f);
  stroke(ViewOf(p, w, h), {{5.5f, 20.5f}, {35.5f, 20.5f}}, Constant(8), 8);
  for (float v : p) ASSERT_GE(v, 0.7f);
  EXPECT_EQ(At(p, w, 20, 20), 1.0f);
  EXPECT_EQ(At(p, w, 20, 26), 0.7f);  // 0.5 there, below what was painted before
}

TEST(Blush, MovesOnlyTheChromaOfTheCheeks) {
  auto scene = MakeScene(200);
  const FaceGeometry g = MeasureFace(scene.face, 0.5f);
  const std::vector<float> skin(scene.crop.Y.size(), 1.0f);
  const float light[3] = {1.0f, 0.85f, 0.85f};  // far lighter than the skin: still no luma change
  const Crop before = scene.crop;
  PaintBlush(scene.crop, g, skin, light, 1);
  EXPECT_TRUE(scene.crop.Y == before.Y);
  const size_t cheek = static_cast<size_t>(g.leftCheek.y) * scene.crop.width + static_cast<size_t>(g.leftCheek.x);
  float Yc, CbT, CrT;
  RgbToYCbCr(light[0], light[1], light[2], Yc, CbT, CrT);
  // At the cheek point the ellipse is 1: 60 % of the way to the colour's chroma.
  EXPECT_NEAR(scene.crop.Cr[cheek], before.Cr[cheek] + (CrT - before.Cr[cheek]) * 0.6f, 1e-6f);
  const size_t forehead =
      static_cast<size_t>(g.foreheadPoint.y) * scene.crop.width + static_cast<size_t>(g.foreheadPoint.x);
  EXPECT_EQ(scene.crop.Cr[forehead], before.Cr[forehead]);
  // No skin, no blush.
  Crop again = before;
  PaintBlush(again, g, std::vector<float>(skin.size(), 0.0f), light, 1);
  EXPECT_TRUE(Same(again, before));
}

TEST(ContourHighlight, ContourOnlyDarkensAndHighlightOnlyBrightens) {
  auto scene = MakeScene(200);
  const FaceGeometry g = MeasureFace(scene.face, 0.5f);
  const std::vector<float> skin(scene.crop.Y.size(), 1.0f);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "highlight" : "contour");
    Crop crop = scene.crop;
    ContourAndHighlight(crop, scene.face, g, skin, which ? 0.0f : 1.0f, which ? 1.0f : 0.0f);
    int changed = 0;
    for (size_t i = 0; i < crop.Y.size(); ++i) {
      if (which) {
        ASSERT_GE(crop.Y[i], scene.crop.Y[i]);
      } else {
        ASSERT_LE(crop.Y[i], scene.crop.Y[i]);
      }
      changed += std::fabs(crop.Y[i] - scene.crop.Y[i]) > 0.01f;
    }
    EXPECT_GT(changed, 500);
  }
  // Where they meet, contour is applied first: both together differ from either alone.
  Crop both = scene.crop, contourOnly = scene.crop;
  ContourAndHighlight(both, scene.face, g, skin, 1, 1);
  ContourAndHighlight(contourOnly, scene.face, g, skin, 1, 0);
  EXPECT_FALSE(Same(both, contourOnly));
}

TEST(ContourHighlight, WithoutNosePointsNoStrokeRunsToTheCropCorner) {
  auto scene = MakeScene(200);
  scene.face.nose.clear();
  const FaceGeometry g = MeasureFace(scene.face, 0.5f);
  const std::vector<float> skin(scene.crop.Y.size(), 1.0f);
  Crop crop = scene.crop;
  ContourAndHighlight(crop, scene.face, g, skin, 1, 1);
  // The face's makeup keeps to the face: above and left of the left brow's outer end nothing moves.
  const int x1 = static_cast<int>(scene.face.leftBrow[0].x) - 10, y1 = static_cast<int>(g.browCenter.y) - 60;
  for (int y = 0; y < y1; ++y)
    for (int x = 0; x < x1; ++x) {
      const size_t i = static_cast<size_t>(y) * crop.width + x;
      ASSERT_NEAR(crop.Y[i], scene.crop.Y[i], 1e-6f) << x << "," << y;
    }
  EXPECT_FALSE(Same(crop, scene.crop));
}

TEST(Brows, DarkerColoursGoFurtherThanLighterOnes) {
  struct Case {
    float rgb;
    float share;
  } cases[] = {{0.1f, 0.65f}, {0.9f, 0.2f}};
  for (const Case& c : cases) {
    Crop crop;
    crop.width = 120;
    crop.height = 60;
    crop.Y.assign(120 * 60, 0.5f);
    crop.Cb.assign(crop.Y.size(), 0.0f);
    crop.Cr.assign(crop.Y.size(), 0.04f);
    Face face;
    face.leftBrow = {{10, 20}, {50, 20}, {50, 40}, {10, 40}};
    face.rightBrow = {{70, 20}, {110, 20}, {110, 40}, {70, 40}};
    FaceGeometry g;
    g.faceWidth = 400;  // mask blur sigma 2
    const float color[3] = {c.rgb, c.rgb, c.rgb};
    ColorBrows(crop, face, g, color, 1);
    const size_t mid = 30 * 120 + 30;
    EXPECT_NEAR(crop.Y[mid], 0.5f + (c.rgb - 0.5f) * c.share, 1e-4f) << c.rgb;
    EXPECT_NEAR(crop.Cr[mid], 0.02f, 1e-5f);  // half-way to the grey colour's zero chroma
    EXPECT_EQ(crop.Y[5], 0.5f);
  }
}

}  // namespace
}  // namespace brivana
