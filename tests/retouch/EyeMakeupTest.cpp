// Eyeshadow, eyeliner and lashes on two eyes of a plain skin-coloured crop: which eyes get makeup, how far the
// shadow can brighten or darken, and what the liner and lashes do to the pixels under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "plugin/retouch/EyeMakeup.h"
#include "plugin/retouch/FaceGeometry.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::EllipsePoints;

constexpr float kSkinY = 0.5f, kSkinCb = 0.02f, kSkinCr = 0.05f;

// Two eyes 100 pixels wide with their brows far above (outside the crop), so that the lower shadow band is tall
// enough to reach full strength after its blur.
struct Scene {
  Crop crop;
  Face face;
  FaceGeometry g;
  SkinStats stats;
};

Scene MakeEyes() {
  Scene s;
  s.crop.width = 320;
  s.crop.height = 320;
  s.crop.Y.assign(320 * 320, kSkinY);
  s.crop.Cb.assign(s.crop.Y.size(), kSkinCb);
  s.crop.Cr.assign(s.crop.Y.size(), kSkinCr);
  s.face.leftEye = EllipsePoints(90, 250, 50, 15, 16, 0);
  s.face.rightEye = EllipsePoints(230, 250, 50, 15, 16, 0);
  for (int i = 0; i < 10; ++i) {
    s.face.leftBrow.push_back({50.0f + 8 * i, -150});
    s.face.rightBrow.push_back({190.0f + 8 * i, -150});
  }
  s.g.faceWidth = 400;
  s.g.down = {0, 1};
  s.g.across = {-1, 0};
  s.g.leftEyeCenter = {90, 250};
  s.g.rightEyeCenter = {230, 250};
  s.stats.sampleCount = 100;
  s.stats.meanY = kSkinY;
  return s;
}

Settings Makeup(float eyeshadow, float eyeliner, float lashes) {
  Settings st;
  st.eyeshadow = eyeshadow;
  st.eyeliner = eyeliner;
  st.lashes = lashes;
  return st;
}

// Whether any pixel left (or right) of the middle line changed.
bool Changed(const Crop& a, const Crop& b, bool leftHalf) {
  for (int y = 0; y < a.height; ++y)
    for (int x = leftHalf ? 0 : a.width / 2; x < (leftHalf ? a.width / 2 : a.width); ++x) {
      const size_t i = static_cast<size_t>(y) * a.width + x;
      if (a.Y[i] != b.Y[i] || a.Cb[i] != b.Cb[i] || a.Cr[i] != b.Cr[i]) return true;
    }
  return false;
}

TEST(EyeMakeup, WhichEyesGetMakeup) {
  struct Case {
    const char* what;
    Settings settings;
    bool left, right;
  } cases[] = {
      {"both outlines of 3 points", Makeup(1, 1, 1), false, false},
      {"left outline of 3 points", Makeup(1, 1, 1), false, true},
      {"left brow of 2 points, shadow only", Makeup(1, 0, 0), false, true},
      {"left brow of 2 points, with liner", Makeup(1, 1, 0), true, true},
      {"left brow of 2 points, with lashes", Makeup(1, 0, 1), true, true},
      {"nothing asked for", Makeup(0, 0, 0), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s = MakeEyes();
    const std::string what = c.what;
    if (what.find("outline") != std::string::npos) s.face.leftEye.resize(3);
    if (what.find("both") != std::string::npos) s.face.rightEye.resize(3);
    if (what.find("brow") != std::string::npos) s.face.leftBrow.resize(2);
    const Crop before = s.crop;
    PaintEyeMakeup(s.crop, s.face, s.g, s.stats, c.settings);
    EXPECT_EQ(Changed(s.crop, before, true), c.left);
    EXPECT_EQ(Changed(s.crop, before, false), c.right);
  }
}

TEST(EyeMakeup, ShadowBrightensAtMostByAQuarterAndDarkensByHalf) {
  struct Case {
    float rgb;
    float gain;
  } cases[] = {{1.0f, 0.24f}, {0.0f, -0.52f}, {0.45f, (0.45f / kSkinY - 1) * 0.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    Scene s = MakeEyes();
    Settings st = Makeup(1, 0, 0);
    st.eyeshadowColor[0] = st.eyeshadowColor[1] = st.eyeshadowColor[2] = c.rgb;
    PaintEyeMakeup(s.crop, s.face, s.g, s.stats, st);
    const auto [lo, hi] = std::minmax_element(s.crop.Y.begin(), s.crop.Y.end());
    const float extreme = c.gain > 0 ? *hi : *lo;
    EXPECT_NEAR(extreme, kSkinY * (1 + c.gain), 1e-5f);
    EXPECT_GE(*lo, kSkinY * (1 + std::min(0.0f, c.gain)) - 1e-5f);
    EXPECT_LE(*hi, kSkinY * (1 + std::max(0.0f, c.gain)) + 1e-5f);
    // Where the shadow is full, the chroma has moved 45 % of the way to the grey colour's zero.
    const size_t band = static_cast<size_t>(200) * s.crop.width + 90;
    EXPECT_NEAR(s.crop.Cr[band], kSkinCr * 0.55f, 1e-5f);
    // The eye itself was cleared before the blur: its middle gets far less than the band above it.
    const size_t eye = static_cast<size_t>(250) * s.crop.width + 90;
    EXPECT_LT(std::fabs(s.crop.Y[eye] - kSkinY), 0.5f * std::fabs(s.crop.Y[band] - kSkinY));
  }
}

TEST(EyeMakeup, LinerAtOneIsNearBlackAndNeutralWithAWing) {
  Scene s = MakeEyes();
  PaintEyeMakeup(s.crop, s.face, s.g, s.stats, Makeup(0, 1, 0));
  const float full = kSkinY + (0.03f - kSkinY) * 0.9f;
  int core = 0;
  for (size_t i = 0; i < s.crop.Y.size(); ++i) {
    ASSERT_GE(s.crop.Y[i], full - 1e-6f);
    if (s.crop.Cb[i] == 0.0f && s.crop.Cr[i] == 0.0f) {
      ++core;
      EXPECT_NEAR(s.crop.Y[i], full, 1e-6f);
    }
  }
  EXPECT_GT(core, 20);
  // The wing leaves the left eye's outer corner (x 40) outwards and upwards; the inner third of the lid has no
  // liner.
  EXPECT_LT(s.crop.Y[static_cast<size_t>(246) * s.crop.width + 30], 0.35f);
  EXPECT_NEAR(s.crop.Y[static_cast<size_t>(236) * s.crop.width + 125], kSkinY, 1e-6f);
}

TEST(EyeMakeup, LashesOnlyDarkenTheLuma) {
  Scene s = MakeEyes();
  const Crop before = s.crop;
  PaintEyeMakeup(s.crop, s.face, s.g, s.stats, Makeup(0, 0, 1));
  int darker = 0;
  for (size_t i = 0; i < s.crop.Y.size(); ++i) {
    ASSERT_LE(s.crop.Y[i], before.Y[i]);
    darker += s.crop.Y[i] < before.Y[i] - 0.01f;
  }
  EXPECT_GT(darker, 200);
  EXPECT_TRUE(s.crop.Cb == before.Cb);
  EXPECT_TRUE(s.crop.Cr == before.Cr);
}

}  // namespace
}  // namespace brivana
