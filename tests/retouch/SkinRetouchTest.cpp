// The skin steps, each on a plane or a drawn face where its effect can be measured.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/SkinRetouch.h"
#include "retouch/BlurJobs.h"
#include "retouch/CropFixture.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using test::Job;
using testing::Hash;
using testing::SmoothNoise;
using testing::Uniform;

// Adds v to plane p inside a disc.
void Disc(std::vector<float>& p, int w, float cx, float cy, float r, float v) {
  for (int y = 0; y < static_cast<int>(p.size()) / w; ++y)
    for (int x = 0; x < w; ++x)
      if (std::hypot(x + 0.5f - cx, y + 0.5f - cy) <= r) p[static_cast<size_t>(y) * w + x] += v;
}

std::vector<float> Blurred(const std::vector<float>& p, int w, int h, float sigma) {
  std::vector<float> out;
  blurMany({Job(p, out, w, h, sigma)});
  return out;
}

// Variance of a - b (or of a alone) over the inner part of the plane, away from the clamped edges.
double InnerVariance(const std::vector<float>& a, const std::vector<float>* b, int w, int h, int margin) {
  double s = 0, s2 = 0;
  int n = 0;
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const double v = a[i] - (b ? (*b)[i] : 0.0f);
      s += v;
      s2 += v * v;
      ++n;
    }
  return s2 / n - (s / n) * (s / n);
}

// Energy of the finest band (pores) and of the middle band (blotches) of a plane, for a face width of fW.
struct Bands {
  double fine, middle;
};
Bands Measure(const std::vector<float>& p, int w, int h, float fW) {
  const std::vector<float> b0 = Blurred(p, w, h, 0.006f * fW), b1 = Blurred(p, w, h, 0.03f * fW);
  return {InnerVariance(p, &b0, w, h, 40), InnerVariance(b0, &b1, w, h, 40)};
}

TEST(RemoveShine, PullsHighlightsDownAndLeavesFaintOnesAlone) {
  const int w = 200, h = 200;
  const float fW = 200;  // surroundings sigma 12, highlight sigma 1.2
  std::vector<float> region(static_cast<size_t>(w) * h, 0.0f);
  for (size_t i = 0; i < region.size(); ++i) region[i] = (i % w) < 150 ? 1.0f : 0.0f;

  // Faint: 0.01 brighter than the plain skin is less than 0.01 above a local average that includes the patch.
  Crop faint = Uniform(w, h, 0.5f, 0.0f, 0.02f);
  Disc(faint.Y, w, 75, 100, 10, 0.01f);
  const Crop faintBefore = faint;
  RemoveShine(faint, region, fW, 1.0f);
  EXPECT_EQ(faint.Y, faintBefore.Y);
  EXPECT_EQ(faint.Cr, faintBefore.Cr);

  Crop shiny = Uniform(w, h, 0.5f, 0.0f, 0.02f);
  Disc(shiny.Y, w, 75, 100, 10, 0.25f);
  Disc(shiny.Cr, w, 75, 100, 10, -0.02f);  // highlights lose colour
  Disc(shiny.Y, w, 175, 100, 10, 0.25f);   // outside the region
  const Crop before = shiny;
  RemoveShine(shiny, region, fW, 1.0f);
  const size_t c = static_cast<size_t>(100) * w + 75;
  EXPECT_LT(shiny.Y[c] - 0.5f, 0.5f * 0.25f);  // more than half the highlight is gone
  EXPECT_LT(shiny.Y[c], before.Y[c]);
  EXPECT_GT(shiny.Cr[c], 0.005f);  // colour pulled most of the way back towards the surroundings
  const size_t outside = static_cast<size_t>(100) * w + 175;
  EXPECT_EQ(shiny.Y[outside], before.Y[outside]);
  // At half strength, half-way or less.
  Crop half = before;
  RemoveShine(half, region, fW, 0.5f);
  EXPECT_GT(half.Y[c], shiny.Y[c] + 0.03f);
  EXPECT_LT(half.Y[c], before.Y[c]);
}

TEST(RemoveSpots, ThresholdFollowsTheSlider) {
  const int w = 200, h = 200;
  const float fW = 200;  // fine sigma 1.6, coarse sigma 6
  const std::vector<float> mask(static_cast<size_t>(w) * h, 1.0f);
  const size_t c = static_cast<size_t>(100) * w + 100;
  struct Case {
    float redder, darker, amount;
    bool changed;
  } cases[] = {
      {0.004f, 0, 1.0f, false},                          // far below the threshold even at full strength
      {0.012f, 0, 0.5f, false},                          // T = 0.054 at half strength
      {0.012f, 0, 1.0f, true},                           // T = 0.024 at full strength
      {0.06f, 0, 0.5f, true},   {0, 0.12f, 1.0f, true},  // a dark spot
  };
  for (const Case& k : cases) {
    Crop crop = Uniform(w, h, 0.6f, -0.03f, 0.05f);
    Disc(crop.Cr, w, 100, 100, 3, k.redder);
    Disc(crop.Y, w, 100, 100, 3, -k.darker);
    const Crop before = crop;
    RemoveSpots(crop, mask, fW, k.amount);
    if (!k.changed) {
      EXPECT_EQ(crop.Cr, before.Cr) << k.redder << " " << k.amount;
      EXPECT_EQ(crop.Y, before.Y) << k.redder << " " << k.amount;
      continue;
    }
    const float contrastBefore = before.Cr[c] - 0.05f - (before.Y[c] - 0.6f);
    const float contrastAfter = crop.Cr[c] - 0.05f - (crop.Y[c] - 0.6f);
    EXPECT_LT(contrastAfter, contrastBefore * 0.75f) << k.redder << " " << k.darker << " " << k.amount;
    EXPECT_EQ(crop.Cr[10], before.Cr[10]);  // plain skin far from the spot
  }
  // A strong spot at full strength is taken down to a small fraction.
  Crop strong = Uniform(w, h, 0.6f, -0.03f, 0.05f);
  Disc(strong.Cr, w, 100, 100, 3, 0.06f);
  RemoveSpots(strong, mask, fW, 1.0f);
  EXPECT_LT(strong.Cr[c] - 0.05f, 0.06f * 0.4f);
}

// Skin of pores (single pixels) and blotches (about 0.03 face widths), luma and chroma.
Crop TexturedSkin(int w, int h, float fW) {
  Crop c = Uniform(w, h, 0.6f, -0.04f, 0.05f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      c.Y[i] += 0.03f * (Hash(x, y, 1) - 0.5f) + 0.08f * SmoothNoise(x, y, 0.03f * fW, 2);
      c.Cr[i] += 0.04f * SmoothNoise(x, y, 0.03f * fW, 3) + 0.04f * SmoothNoise(x, y, 0.1f * fW, 4);
      c.Cb[i] += 0.04f * SmoothNoise(x, y, 0.1f * fW, 5);
    }
  return c;
}

TEST(SmoothSkin, SmoothRemovesTheMiddleBandAndKeepsPores) {
  const int w = 300, h = 300;
  const float fW = 300;
  const std::vector<float> mask(static_cast<size_t>(w) * h, 1.0f);
  const Crop skin = TexturedSkin(w, h, fW);
  const Bands before = Measure(skin.Y, w, h, fW);

  Crop smooth = skin;
  SmoothSkin(smooth, mask, fW, 1.0f, 1.0f, 0.0f);
  const Bands after = Measure(smooth.Y, w, h, fW);
  EXPECT_LT(after.middle, 0.2 * before.middle);
  EXPECT_GT(after.fine, 0.7 * before.fine);

  Crop half = skin;
  SmoothSkin(half, mask, fW, 0.5f, 1.0f, 0.0f);
  const Bands mid = Measure(half.Y, w, h, fW);
  EXPECT_GT(mid.middle, after.middle * 2);
  EXPECT_LT(mid.middle, before.middle * 0.6);
}

TEST(SmoothSkin, TextureScalesThePores) {
  const int w = 300, h = 300;
  const float fW = 300;
  const std::vector<float> mask(static_cast<size_t>(w) * h, 1.0f);
  const Crop skin = TexturedSkin(w, h, fW);
  const Bands before = Measure(skin.Y, w, h, fW);

  // Texture 0 alone: where the mask is 1 each plane becomes its fine blur.
  Crop flat = skin;
  SmoothSkin(flat, mask, fW, 0.0f, 0.0f, 0.0f);
  const std::vector<float> b0 = Blurred(skin.Y, w, h, 0.006f * fW);
  for (size_t i = 0; i < b0.size(); i += 97) ASSERT_NEAR(flat.Y[i], b0[i], 2e-5f) << i;
  EXPECT_LT(Measure(flat.Y, w, h, fW).fine, 0.25 * before.fine);

  Crop sharp = skin;
  SmoothSkin(sharp, mask, fW, 0.0f, 1.5f, 0.0f);
  EXPECT_GT(Measure(sharp.Y, w, h, fW).fine, 1.8 * before.fine);

  // Outside the mask nothing changes.
  std::vector<float> half = mask;
  for (size_t i = 0; i < half.size(); ++i) half[i] = (i % w) < 150 ? 1.0f : 0.0f;
  Crop part = skin;
  SmoothSkin(part, half, fW, 1.0f, 0.0f, 1.0f);
  for (int y = 0; y < h; y += 7) {
    const size_t i = static_cast<size_t>(y) * w + 200;
    ASSERT_EQ(part.Y[i], skin.Y[i]);
    ASSERT_EQ(part.Cr[i], skin.Cr[i]);
  }
}

TEST(SmoothSkin, EvenSkinToneFlattensCoarseColourMoreThanLuma) {
  const int w = 300, h = 300;
  const float fW = 300;
  const std::vector<float> mask(static_cast<size_t>(w) * h, 1.0f);
  Crop skin = TexturedSkin(w, h, fW);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) skin.Y[static_cast<size_t>(y) * w + x] += 0.08f * SmoothNoise(x, y, 30, 6);
  // Smooth 0 and Texture 1: only the third, coarse sigma can change anything.
  Crop even = skin;
  SmoothSkin(even, mask, fW, 0.0f, 1.0f, 1.0f);
  auto coarse = [&](const std::vector<float>& p) {
    const std::vector<float> b = Blurred(p, w, h, 0.03f * fW);
    return InnerVariance(b, nullptr, w, h, 40);
  };
  const double cbBefore = coarse(skin.Cb), cbAfter = coarse(even.Cb);
  const double yBefore = coarse(skin.Y), yAfter = coarse(even.Y);
  EXPECT_LT(cbAfter, 0.3 * cbBefore);
  EXPECT_LT(yAfter, yBefore);
  EXPECT_GT(yAfter, 0.6 * yBefore);
}

TEST(BrightenSkin, MovesLumaTowardsOneAndNeverPast) {
  Crop c = Uniform(6, 1, 0, 0.1f, -0.1f);
  c.Y = {0.0f, 0.5f, 0.99f, 1.0f, 1.2f, 0.5f};
  const std::vector<float> mask = {1, 1, 1, 1, 1, 0};
  BrightenSkin(c, mask, 1.0f);
  EXPECT_FLOAT_EQ(c.Y[0], 0.12f);
  EXPECT_FLOAT_EQ(c.Y[1], 0.56f);
  EXPECT_LE(c.Y[2], 1.0f);
  EXPECT_GT(c.Y[2], 0.99f);
  EXPECT_EQ(c.Y[3], 1.0f);
  EXPECT_LT(c.Y[4], 1.2f);  // above full scale (float frames): moves down towards 1
  EXPECT_EQ(c.Y[5], 0.5f);
  EXPECT_FLOAT_EQ(c.Cb[0], 0.085f);
  EXPECT_FLOAT_EQ(c.Cr[0], -0.085f);
  EXPECT_EQ(c.Cb[5], 0.1f);
  for (float y0 = 0; y0 <= 1.0f; y0 += 1.0f / 4096) {
    Crop one = Uniform(1, 1, y0, 0, 0);
    BrightenSkin(one, {1.0f}, 1.0f);
    ASSERT_LE(one.Y[0], 1.0f) << y0;
  }
}

TEST(LiftDarkCircles, LiftsUnderTheEyesOnlyWithRealStatistics) {
  auto scene = testing::MakeScene(200);
  Crop& crop = scene.crop;
  const FaceGeometry g = MeasureFace(scene.face, 0.5f);
  // Darken the area under each eye (the lift is centred 0.55 eye widths, here 20 pixels, under the eye).
  for (const Pt& e : {g.leftEyeCenter, g.rightEyeCenter}) Disc(crop.Y, crop.width, e.x, e.y + 20, 10, -0.15f);
  SkinStats stats;
  stats.meanY = 0.68f;
  stats.meanCb = -0.08f;
  stats.meanCr = 0.1f;
  const Crop before = crop;
  for (int count : {0, kMinSkinSamples - 1}) {
    stats.sampleCount = count;
    LiftDarkCircles(crop, scene.face, g, stats, 1.0f);
    ASSERT_EQ(crop.Y, before.Y);
    ASSERT_EQ(crop.Cb, before.Cb);
  }
  stats.sampleCount = kMinSkinSamples;
  LiftDarkCircles(crop, scene.face, g, stats, 1.0f);
  const size_t under =
      static_cast<size_t>(g.leftEyeCenter.y + 20) * crop.width + static_cast<size_t>(g.leftEyeCenter.x);
  EXPECT_GT(crop.Y[under], before.Y[under] + 0.05f);
  int darker = 0;
  for (size_t i = 0; i < crop.Y.size(); ++i) darker += crop.Y[i] < before.Y[i];
  EXPECT_EQ(darker, 0);
  const size_t chin = static_cast<size_t>(g.chin.y - 10) * crop.width + static_cast<size_t>(g.chin.x);
  EXPECT_EQ(crop.Y[chin], before.Y[chin]);
}

TEST(ShadeDoubleChin, LiftsTheShadowUnderTheJawOnly) {
  auto scene = testing::MakeScene(200);
  Crop& crop = scene.crop;
  const FaceGeometry g = MeasureFace(scene.face, 0.5f);
  // A shadow just under the chin, darker than the neck further down.
  Disc(crop.Y, crop.width, g.chin.x, g.chin.y + 12, 14, -0.15f);
  const std::vector<float> colorWeight(crop.Y.size(), 1.0f);
  const Crop before = crop;
  ShadeDoubleChin(crop, scene.face, g, colorWeight, 1.0f);
  const size_t shadow = static_cast<size_t>(g.chin.y + 12) * crop.width + static_cast<size_t>(g.chin.x);
  EXPECT_GT(crop.Y[shadow], before.Y[shadow] + 0.04f);
  int darker = 0;
  for (size_t i = 0; i < crop.Y.size(); ++i) darker += crop.Y[i] < before.Y[i];
  EXPECT_EQ(darker, 0);
  const size_t cheek = static_cast<size_t>(g.leftCheek.y) * crop.width + static_cast<size_t>(g.leftCheek.x);
  EXPECT_EQ(crop.Y[cheek], before.Y[cheek]);
  // Where nothing is skin-coloured there is nothing to lift.
  Crop none = before;
  ShadeDoubleChin(none, scene.face, g, std::vector<float>(crop.Y.size(), 0.0f), 1.0f);
  EXPECT_EQ(none.Y, before.Y);
}

}  // namespace
}  // namespace brivana
