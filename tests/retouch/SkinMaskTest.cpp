// The skin region, the skin colour model and the feathered skin mask.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/retouch/SkinMask.h"
#include "retouch/CropFixture.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::MakeFace;
using testing::Uniform;

float At(const std::vector<float>& p, int w, float x, float y) {
  return p[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
}

int Count(const std::vector<float>& p) {
  int n = 0;
  for (float v : p) n += v > 0.5f;
  return n;
}

TEST(RegionMask, CoversTheFaceWithoutEyesBrowsAndLips) {
  const Face f = MakeFace(200, 150, 100);
  const FaceGeometry g = MeasureFace(f, 0.5f);
  const int w = 400, h = 400;
  Settings s;
  const std::vector<float> r = RegionMask(f, g, s, w, h);
  for (float v : r) ASSERT_TRUE(v == 0.0f || v == 1.0f);
  EXPECT_EQ(At(r, w, g.leftCheek.x, g.leftCheek.y), 1.0f);
  EXPECT_EQ(At(r, w, g.foreheadPoint.x, g.foreheadPoint.y), 1.0f);
  EXPECT_EQ(At(r, w, 180, 150), 0.0f);  // left eye
  EXPECT_EQ(At(r, w, 220, 150), 0.0f);  // right eye
  EXPECT_EQ(At(r, w, 176, 137), 0.0f);  // left brow
  EXPECT_EQ(At(r, w, 200, 205), 0.0f);  // lips
  EXPECT_EQ(At(r, w, 120, 150), 0.0f);  // beside the face
  EXPECT_EQ(At(r, w, 200, 100), 1.0f);  // forehead under the arc
  EXPECT_EQ(At(r, w, 200, 260), 0.0f);  // under the jaw: no neck at Include Neck 0

  s.includeNeck = 1;
  const std::vector<float> withNeck = RegionMask(f, g, s, w, h);
  EXPECT_EQ(At(withNeck, w, 200, 260), 1.0f);
  EXPECT_EQ(At(withNeck, w, 200, 320), 1.0f);
  EXPECT_EQ(At(withNeck, w, 200, 335), 0.0f);  // the band ends 0.9 face heights under the chin

  s.includeNeck = 0;
  s.maskExpand = -1;
  const int shrunk = Count(RegionMask(f, g, s, w, h));
  s.maskExpand = 1;
  const int grown = Count(RegionMask(f, g, s, w, h));
  const int plain = Count(r);
  EXPECT_LT(shrunk, plain * 0.8);
  EXPECT_GT(grown, plain * 1.2);
}

TEST(RegionMask, FacePartlyOutsideTheCropIsClipped) {
  // The crop holds only the right half of the face; painting must clip, not crash.
  const Face f = MakeFace(-10, 150, 100);
  Settings s;
  s.includeNeck = 1;
  s.maskExpand = 1;
  const std::vector<float> r = RegionMask(f, MeasureFace(f, 0.5f), s, 60, 300);
  EXPECT_GT(Count(r), 1000);
}

TEST(SkinStats, SampleDiscsOnTheCheeksAndForehead) {
  const Face f = MakeFace(200, 150, 100);
  const FaceGeometry g = MeasureFace(f, 0.5f);
  Crop c = Uniform(400, 400, 0.6f, -0.05f, 0.06f);
  // Only pixels inside the region count: with the whole crop as region three discs of radius 5 count.
  std::vector<float> all(c.Y.size(), 1.0f);
  const SkinStats s = SampleSkin(c, all, g);
  EXPECT_GE(s.sampleCount, 3 * 69);
  EXPECT_LE(s.sampleCount, 3 * 89);
  EXPECT_NEAR(s.meanY, 0.6f, 1e-6f);
  EXPECT_NEAR(s.meanCb, -0.05f, 1e-6f);
  EXPECT_NEAR(s.meanCr, 0.06f, 1e-6f);
  EXPECT_NEAR(s.sdCb, 0.0f, 1e-4f);

  // Half of each disc's pixels at another colour: the deviation is half the difference.
  for (size_t i = 0; i < c.Cr.size(); ++i) c.Cr[i] = (i % 2) ? 0.02f : 0.06f;
  const SkinStats t = SampleSkin(c, all, g);
  EXPECT_NEAR(t.meanCr, 0.04f, 0.002f);
  EXPECT_NEAR(t.sdCr, 0.02f, 0.001f);

  // A region that misses the discs leaves the statistics at their defaults.
  std::vector<float> none(c.Y.size(), 0.0f);
  for (int i = 0; i < 20; ++i) none[static_cast<size_t>(177) * 400 + 170 + i] = 1.0f;
  const SkinStats d = SampleSkin(c, none, g);
  EXPECT_LT(d.sampleCount, kMinSkinSamples);
  EXPECT_EQ(d.meanY, 0.5f);
  EXPECT_EQ(d.meanCb, 0.0f);
  EXPECT_EQ(d.meanCr, 0.0f);
}

TEST(SkinColorMask, WeighsPixelsByTheirLikenessToTheSkin) {
  const int w = 64, h = 8, n = w * h;
  Crop c = Uniform(w, h, 0.6f, -0.05f, 0.06f);
  SkinStats s;
  s.sampleCount = 100;
  s.meanY = 0.6f;
  s.meanCb = -0.05f;
  s.meanCr = 0.06f;
  s.sdCb = 0.0f;  // a uniform patch: the 0.008 floor applies
  s.sdCr = 0.01f;
  // Row 0: Cb off by one floored deviation times k; row 1: Cr off by 4 deviations; row 2: luma gate.
  const float k0 = 3 * 0.0f + 1, k1 = 3 * 1.0f + 1;
  c.Cb[0] = -0.05f + 0.008f * k0;
  c.Cr[1] = 0.06f + 0.01f * k1;
  c.Y[2] = 0.6f - 0.35f;   // 0.35 darker than the skin: not skin
  c.Y[3] = 0.6f - 0.20f;   // from 0.20 darker: full weight
  c.Y[4] = 0.6f - 0.275f;  // half-way
  std::vector<float> region(n, 1.0f);
  region[5] = 0.0f;
  std::vector<float> weight, skin;

  SkinColorMask(c, region, s, 0.0f, &weight, skin);
  EXPECT_NEAR(weight[0], std::exp(-0.5f), 1e-5f);
  EXPECT_NEAR(weight[1], std::exp(-0.5f * 16.0f), 1e-5f);
  EXPECT_NEAR(weight[2], 0.0f, 1e-5f);
  EXPECT_NEAR(weight[3], 1.0f, 1e-5f);
  EXPECT_NEAR(weight[4], 0.5f, 1e-4f);
  EXPECT_EQ(weight[5], 1.0f);
  EXPECT_EQ(skin[5], 0.0f);  // outside the region
  EXPECT_EQ(skin[0], weight[0]);

  // Without the weight plane the skin mask comes out the same.
  std::vector<float> skinOnly;
  SkinColorMask(c, region, s, 0.0f, nullptr, skinOnly);
  EXPECT_EQ(skinOnly, skin);

  // Skin Color Range 1 widens the Gaussian four times: four times the deviation weighs the same.
  SkinColorMask(c, region, s, 1.0f, &weight, skin);
  EXPECT_NEAR(weight[1], std::exp(-0.5f), 1e-5f);
  EXPECT_NEAR(weight[0], std::exp(-0.5f / 16.0f), 1e-5f);

  // Too few samples: the mask is the plain region and colour plays no part.
  s.sampleCount = kMinSkinSamples - 1;
  SkinColorMask(c, region, s, 0.5f, &weight, skin);
  EXPECT_EQ(skin, region);
  for (float v : weight) ASSERT_EQ(v, 1.0f);
}

TEST(FeatherSkinMask, SoftensTheEdgeEvenAtFeatherZero) {
  const int w = 200, h = 20;
  std::vector<float> edge(static_cast<size_t>(w) * h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 100; x < w; ++x) edge[static_cast<size_t>(y) * w + x] = 1.0f;
  auto widthOfEdge = [&](float faceWidth, float feather) {
    std::vector<float> m = edge;
    FeatherSkinMask(ViewOf(m, w, h), faceWidth, feather);
    int soft = 0;
    for (int x = 0; x < w; ++x) {
      const float v = m[static_cast<size_t>(10) * w + x];
      soft += v > 0.01f && v < 0.99f;
    }
    return soft;
  };
  EXPECT_EQ(widthOfEdge(100, 0), 0);   // sigma 0.3: below half a pixel, a copy
  EXPECT_GE(widthOfEdge(400, 0), 2);   // sigma 1.2
  EXPECT_GT(widthOfEdge(400, 1), 40);  // sigma 21.2
  EXPECT_GT(widthOfEdge(400, 1), widthOfEdge(400, 0.25f));
}

TEST(TintSkinMask, ShowsTheMaskAsAColouredOverlay) {
  Crop c = Uniform(4, 1, 0.5f, 0.01f, -0.02f);
  const std::vector<float> m = {1.0f, 0.5f, 0.0f, 0.0f};
  TintSkinMask(c, m);
  EXPECT_FLOAT_EQ(c.Cr[0], -0.02f + 0.22f);
  EXPECT_FLOAT_EQ(c.Cb[0], 0.01f + 0.12f);
  EXPECT_FLOAT_EQ(c.Cr[1], -0.02f + 0.11f);
  EXPECT_EQ(c.Cr[2], -0.02f);
  EXPECT_EQ(c.Cb[3], 0.01f);
  EXPECT_EQ(c.Y[0], 0.5f);
}

}  // namespace
}  // namespace brivana
