// Lip colour, teeth whitening, lip gloss, brighter and whiter eyes, and the iris tint: which pixels each step may
// touch and how far it moves them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/EyesMouth.h"
#include "plugin/retouch/FaceGeometry.h"
#include "retouch/CropFixture.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::EllipsePoints;
using testing::MakeScene;
using testing::Same;
using testing::Uniform;

// An upright face geometry of the given width: down is +y.
FaceGeometry Upright(float faceWidth) {
  FaceGeometry g;
  g.faceWidth = faceWidth;
  g.faceHeight = faceWidth;
  g.down = {0, 1};
  g.across = {-1, 0};
  return g;
}

std::vector<Pt> Rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

size_t At(const Crop& c, int x, int y) { return static_cast<size_t>(y) * c.width + x; }

TEST(Lips, ThreeOuterLipPointsRunNeitherLipsNorGloss) {
  auto scene = MakeScene(200);
  const FaceGeometry g = MeasureFace(scene.face, 0.5f);
  Face face = scene.face;
  face.outerLips.resize(3);
  const Crop before = scene.crop;
  ColorLips(scene.crop, face, g, Settings().lipColor, 1);
  GlossLips(scene.crop, face, g, 1);
  EXPECT_TRUE(Same(scene.crop, before));
  face.outerLips = scene.face.outerLips;
  ColorLips(scene.crop, face, g, Settings().lipColor, 1);
  EXPECT_FALSE(Same(scene.crop, before));
}

TEST(Lips, ChromaReachesTheColourWhileLumaMovesAThirdOfTheWay) {
  // Lips of one colour with a mouth opening; the lip colour's luma is above theirs.
  Crop crop = Uniform(200, 120, 0.35f, 0.02f, 0.12f);
  Face face;
  face.outerLips = EllipsePoints(100, 60, 60, 30, 20, 0);
  face.innerLips = Rect(60, 50, 140, 70);
  const float color[3] = {0.8f, 0.5f, 0.6f};
  float Yc, CbT, CrT;
  RgbToYCbCr(color[0], color[1], color[2], Yc, CbT, CrT);
  const Crop before = crop;
  ColorLips(crop, face, Upright(500), color, 1);  // mask blur sigma 3
  const size_t lip = At(crop, 100, 80);           // deep in the lower lip
  EXPECT_NEAR(crop.Cb[lip], CbT, 1e-5f);
  EXPECT_NEAR(crop.Cr[lip], CrT, 1e-5f);
  EXPECT_NEAR(crop.Y[lip] - 0.35f, 0.35f * (Yc - 0.35f), 1e-5f);
  // Far outside the lips and in the middle of the open mouth nothing moves.
  for (size_t i : {At(crop, 5, 5), At(crop, 100, 60)}) {
    EXPECT_EQ(crop.Y[i], before.Y[i]);
    EXPECT_EQ(crop.Cb[i], before.Cb[i]);
  }
}

TEST(Lips, WithoutAnyFirmLipPixelTheLumaStays) {
  // A lip outline under a pixel across: after the blur no pixel reaches 0.5, so the mean lip luma is the colour's
  // own and the luma shift is zero, while the chroma still moves a little.
  Crop crop = Uniform(60, 60, 0.4f, 0.0f, 0.05f);
  Face face;
  face.outerLips = {{30, 30}, {30.9f, 30.2f}, {30.9f, 30.8f}, {30, 31}};
  const Crop before = crop;
  ColorLips(crop, face, Upright(1000), Settings().lipColor, 1);
  EXPECT_TRUE(crop.Y == before.Y);
  EXPECT_FALSE(crop.Cr == before.Cr);
}

TEST(Teeth, OnlyBrightNeutralPixelsInsideTheMouthAreWhitened) {
  struct Case {
    float y, cb, cr;
    bool whitened;
  } cases[] = {
      {0.4f, 0.0f, 0.0f, false},                                 // not bright enough
      {0.7f, -0.14f, 0.0f, false},                               // too colourful
      {0.7f, 0.0f, 0.14f, false},  {0.7f, -0.05f, 0.03f, true},  // yellowish teeth
      {0.7f, 0.05f, 0.0f, true},                                 // bluish: its Cb stays
  };
  Face face;
  face.innerLips = Rect(20, 20, 80, 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + " " + std::to_string(c.cb) + " " + std::to_string(c.cr));
    Crop crop = Uniform(100, 80, c.y, c.cb, c.cr);
    const Crop before = crop;
    WhitenTeeth(crop, face, Upright(500), 1);  // blur sigma 2
    if (!c.whitened) {
      EXPECT_TRUE(Same(crop, before));
      continue;
    }
    const size_t mid = At(crop, 50, 40);
    EXPECT_NEAR(crop.Cb[mid], std::fmax(c.cb, 0.0f), 1e-6f);  // yellow removed, blue kept
    EXPECT_NEAR(crop.Cr[mid], 0.5f * c.cr, 1e-6f);
    EXPECT_NEAR(crop.Y[mid], c.y + 0.08f, 1e-6f);
    for (size_t i : {At(crop, 2, 2), At(crop, 97, 77)}) EXPECT_EQ(crop.Y[i], before.Y[i]);
  }
  // Luma never passes 1.
  Crop bright = Uniform(100, 80, 0.97f, 0, 0);
  WhitenTeeth(bright, face, Upright(500), 1);
  EXPECT_EQ(bright.Y[At(bright, 50, 40)], 1.0f);
}

TEST(LipGloss, HighlightsTheLowerLipAndSaturatesTheLips) {
  Crop crop = Uniform(200, 120, 0.35f, 0.02f, 0.12f);
  Face face;
  face.outerLips = EllipsePoints(100, 60, 60, 30, 20, 0);
  face.innerLips = Rect(70, 57, 130, 63);
  const Crop before = crop;
  GlossLips(crop, face, Upright(500), 1);
  // The highlight ellipse is centred 0.22 lip heights under the lip centre: 60 + 0.22 * 60 = 73.2.
  const size_t spot = At(crop, 99, 72);
  EXPECT_NEAR(crop.Y[spot], 0.35f + 0.14f * 0.65f, 2e-3f);
  EXPECT_NEAR(crop.Cb[spot], 0.02f * 1.15f, 1e-6f);
  EXPECT_NEAR(crop.Cr[spot], 0.12f * 1.15f, 1e-6f);
  // On the upper lip, uniform and away from the highlight, only the saturation changes.
  const size_t upper = At(crop, 100, 40);
  EXPECT_NEAR(crop.Y[upper], 0.35f, 1e-6f);
  EXPECT_GT(crop.Cr[upper], before.Cr[upper]);
  EXPECT_EQ(crop.Y[At(crop, 3, 3)], before.Y[At(crop, 3, 3)]);
}

// Two eyes on a skin-coloured crop, each a reddish white with a dark iris in the middle.
struct EyeScene {
  Crop crop;
  Face face;
};

EyeScene Eyes() {
  EyeScene s;
  s.crop = Uniform(240, 100, 0.6f, -0.03f, 0.06f);
  s.face.leftEye = EllipsePoints(70, 50, 40, 16, 16, 0);
  s.face.rightEye = EllipsePoints(170, 50, 40, 16, 16, 0);
  for (int y = 0; y < s.crop.height; ++y)
    for (int x = 0; x < s.crop.width; ++x) {
      const float cx = x < 120 ? 70.0f : 170.0f;
      const float dx = (x + 0.5f - cx) / 40, dy = (y + 0.5f - 50) / 16;
      if (dx * dx + dy * dy > 1.2f) continue;
      const size_t i = At(s.crop, x, y);
      const bool iris = std::hypot(x + 0.5f - cx, y + 0.5f - 50) < 12;
      s.crop.Y[i] = iris ? 0.25f : 0.8f;
      s.crop.Cb[i] = iris ? 0.05f : -0.01f;
      s.crop.Cr[i] = iris ? -0.02f : 0.05f;
    }
  s.face.leftIris = {{70, 50}};
  s.face.rightIris = {{170, 50}};
  return s;
}

TEST(Eyes, WhitenWithoutBrightenStillWhitensTheWhites) {
  EyeScene s = Eyes();
  const Crop before = s.crop;
  BrightenEyes(s.crop, s.face, Upright(500), 0, 1);
  const size_t white = At(s.crop, 95, 50), iris = At(s.crop, 70, 50);
  EXPECT_LT(s.crop.Cr[white], 0.5f * before.Cr[white]);  // the red is mostly gone from the white
  EXPECT_GT(s.crop.Y[white], before.Y[white]);
  EXPECT_EQ(s.crop.Cr[iris], before.Cr[iris]);  // darker than the eye's mean: not a white
  EXPECT_EQ(s.crop.Y[At(s.crop, 120, 5)], before.Y[At(s.crop, 120, 5)]);
}

TEST(Eyes, BrightenRaisesLocalContrastInsideTheEyes) {
  EyeScene s = Eyes();
  const Crop before = s.crop;
  BrightenEyes(s.crop, s.face, Upright(500), 1, 0);
  // At the iris edge the dark side gets darker and the light side lighter; the chroma stays.
  EXPECT_LT(s.crop.Y[At(s.crop, 70 - 12, 50)], before.Y[At(s.crop, 70 - 12, 50)]);
  EXPECT_GT(s.crop.Y[At(s.crop, 70 - 14, 50)], before.Y[At(s.crop, 70 - 14, 50)]);
  EXPECT_TRUE(s.crop.Cr == before.Cr);
}

TEST(Eyes, BothOutlinesNeedMoreThanThreePoints) {
  EyeScene s = Eyes();
  s.face.rightEye.resize(3);
  const Crop before = s.crop;
  BrightenEyes(s.crop, s.face, Upright(500), 1, 1);
  EXPECT_TRUE(Same(s.crop, before));
}

// The box of an iris: the pixels the tint may write.
bool InIrisBox(int x, int y, Pt c, float eyeW, int w, int h) {
  const float R = 0.24f * eyeW;
  const int x0 = std::max(0, static_cast<int>(c.x - R - 2)), x1 = std::min(w - 1, static_cast<int>(c.x + R + 2));
  const int y0 = std::max(0, static_cast<int>(c.y - R - 2)), y1 = std::min(h - 1, static_cast<int>(c.y + R + 2));
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

TEST(EyeColor, WritesOnlyInsideTheIrisBoxesOfUsableEyes) {
  struct Case {
    const char* what;
    bool leftUsable;
  } cases[] = {{"both eyes", true}, {"left iris missing", false}, {"left outline of 3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EyeScene s = Eyes();
    if (std::string(c.what) == "left iris missing") s.face.leftIris.clear();
    if (std::string(c.what) == "left outline of 3") s.face.leftEye.resize(3);
    const Crop before = s.crop;
    TintIrises(s.crop, s.face, Settings().irisColor, 1);
    int left = 0, right = 0;
    for (int y = 0; y < s.crop.height; ++y)
      for (int x = 0; x < s.crop.width; ++x) {
        const size_t i = At(s.crop, x, y);
        if (s.crop.Y[i] == before.Y[i] && s.crop.Cb[i] == before.Cb[i] && s.crop.Cr[i] == before.Cr[i]) continue;
        const bool inLeft = InIrisBox(x, y, {70, 50}, 80, s.crop.width, s.crop.height);
        const bool inRight = InIrisBox(x, y, {170, 50}, 80, s.crop.width, s.crop.height);
        ASSERT_TRUE(inLeft || inRight) << x << "," << y;
        left += inLeft;
        right += inRight;
      }
    EXPECT_EQ(left > 0, c.leftUsable);
    EXPECT_GT(right, 0);
  }
}

TEST(EyeColor, IrisLumaFollowsTheColourWithinItsLimits) {
  // A wide iris ring of luma 0.3: where the blurred ring mask is 1, Y becomes 0.3 * (1 + gain).
  struct Case {
    float rgb;
    float gain;
  } cases[] = {{1.0f, 0.75f},   // ratio above 2.5: the largest gain
               {0.05f, -0.3f},  // ratio below 0.4
               {0.45f, (0.45f / 0.3f - 1) * 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    Crop crop = Uniform(300, 200, 0.3f, 0.04f, -0.01f);
    Face face;
    face.leftEye = EllipsePoints(150, 100, 100, 80, 16, 0);  // eye width 200: iris radius 48
    face.leftIris = {{150, 100}};
    const float color[3] = {c.rgb, c.rgb, c.rgb};
    TintIrises(crop, face, color, 1);
    const size_t ring = At(crop, 150 + 29, 100);  // 0.6 R from the centre
    EXPECT_NEAR(crop.Y[ring], 0.3f * (1 + c.gain), 1e-4f);
    // A grey target: the chroma goes 85 % of the way to zero.
    EXPECT_NEAR(crop.Cb[ring], 0.04f * 0.15f, 1e-5f);
    // The pupil keeps its value (up to the rounding the blur's running sums leave behind).
    EXPECT_NEAR(crop.Y[At(crop, 150, 100)], 0.3f, 1e-6f);
  }
}

}  // namespace
}  // namespace brivana
