// The per-face pipeline: working scale, reduced path, step order and what it must leave alone.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Scale.h"
#include "plugin/retouch/Warp.h"
#include "plugin/services/SpeedReport.h"
#include "retouch/BlurJobs.h"
#include "retouch/CropFixture.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using test::Job;
using testing::MakeScene;
using testing::Neutral;
using testing::Same;

// The skin part of the Beauty Ad look, with the mask opened wide.
Settings Strong() {
  Settings s;
  s.smooth = 1;
  s.texture = 0.85f;
  s.evenSkinTone = 0.6f;
  s.brightenSkin = 0.2f;
  s.shineRemoval = 0.6f;
  s.spotRemoval = 0.7f;
  s.darkCircles = 0.6f;
  s.doubleChin = 0.3f;
  s.includeNeck = 1;
  s.maskExpand = 1;
  return s;
}

double MeanAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::fabs(a[i] - b[i]);
  return s / a.size();
}

TEST(RetouchFace, NeutralSettingsGiveTheCropBackOnBothPaths) {
  for (float width : {150.0f, 600.0f}) {
    auto scene = MakeScene(width);
    const Crop before = scene.crop;
    RetouchFace(scene.crop, scene.face, Neutral());
    EXPECT_TRUE(Same(scene.crop, before)) << width;
  }
}

TEST(RetouchFace, TinyOrIncompleteFacesAreLeftAlone) {
  struct Case {
    float width;
    int jawPoints;
    bool changed;
  } cases[] = {{23, 23, false}, {24, 23, true}, {100, 4, false}, {100, 5, true}};
  for (const Case& c : cases) {
    auto scene = MakeScene(c.width);
    if (c.jawPoints < 23) {
      // Keep points spread over the whole jaw, so that only their number differs.
      std::vector<Pt> jaw;
      for (int i = 0; i < c.jawPoints; ++i)
        jaw.push_back(scene.face.jaw[static_cast<size_t>(i * 22 / (c.jawPoints - 1))]);
      scene.face.jaw = jaw;
    }
    const Crop before = scene.crop;
    RetouchFace(scene.crop, scene.face, Strong());
    EXPECT_EQ(!Same(scene.crop, before), c.changed) << c.width << " " << c.jawPoints;
  }
  Crop empty;
  RetouchFace(empty, MakeScene(100).face, Strong());
  EXPECT_EQ(empty.width, 0);
  // Planes that do not match the size are never read past.
  auto scene = MakeScene(100);
  scene.crop.Cr.resize(scene.crop.Cr.size() / 2);
  const Crop before = scene.crop;
  RetouchFace(scene.crop, scene.face, Strong());
  EXPECT_TRUE(Same(scene.crop, before));
}

TEST(RetouchFace, WorkingScaleAndPoreStep) {
  // Texture alone shows which path ran: at full resolution it acts inside the smoothing step on all three planes;
  // on the reduced path only the full-resolution pore step, on luma, and only beyond 0.01 from 1.
  struct Case {
    float width, texture;
    bool lumaChanged, chromaChanged;
  } cases[] = {
      {599, 0.5f, true, true},   {600, 0.5f, true, false},  {600, 1.005f, false, false},
      {600, 1.02f, true, false}, {599, 1.005f, true, true},
  };
  for (const Case& c : cases) {
    auto scene = MakeScene(c.width);
    ASSERT_EQ(MeasureFace(scene.face, 0.5f).faceWidth, c.width);
    Settings s = Neutral();
    s.texture = c.texture;
    const Crop before = scene.crop;
    RetouchFace(scene.crop, scene.face, s);
    EXPECT_EQ(scene.crop.Y != before.Y, c.lumaChanged) << c.width << " " << c.texture;
    EXPECT_EQ(scene.crop.Cb != before.Cb || scene.crop.Cr != before.Cr, c.chromaChanged) << c.width << " " << c.texture;
    EXPECT_EQ(scene.crop.width, before.width);
    EXPECT_EQ(scene.crop.Y.size(), before.Y.size());
  }
}

TEST(RetouchFace, ReducedPathFollowsTheFullResolutionResult) {
  // The same 600-pixel face retouched at full resolution (the core steps called directly) and on the reduced
  // path: the changes agree far better than their size.
  auto scene = MakeScene(600);
  Settings s = Strong();
  s.texture = 1;  // pores are handled differently on purpose
  Crop full = scene.crop, reduced = scene.crop;
  RetouchCore(full, scene.face, s, nullptr);
  RetouchFace(reduced, scene.face, s);
  for (auto plane : {&Crop::Y, &Crop::Cb, &Crop::Cr}) {
    const double change = MeanAbsDiff(full.*plane, scene.crop.*plane);
    const double disagreement = MeanAbsDiff(full.*plane, reduced.*plane);
    EXPECT_GT(change, 1e-4);
    EXPECT_LT(disagreement, 0.25 * change);
  }
}

TEST(RetouchFace, ReducedPathMatchesItsPlainComposition) {
  // The reduced path written out plainly with the primitives: shrink, retouch the small copy, enlarge the
  // differences and add them, then the pores with the enlarged small mask, then the reshape. The pipeline must give
  // the same bits.
  auto scene = MakeScene(600);
  Settings s = Strong();
  s.texture = 0.7f;
  const int w = scene.crop.width, h = scene.crop.height;
  const float k = 480.0f / 600.0f;
  const int sw = static_cast<int>(std::lround(w * k)), sh = static_cast<int>(std::lround(h * k));
  Crop small;
  small.width = sw;
  small.height = sh;
  small.Y = shrink(ViewOf(scene.crop.Y, w, h), sw, sh);
  small.Cb = shrink(ViewOf(scene.crop.Cb, w, h), sw, sh);
  small.Cr = shrink(ViewOf(scene.crop.Cr, w, h), sw, sh);
  const Crop saved = small;
  Face smallFace = scene.face;
  for (std::vector<Pt>* set :
       {&smallFace.jaw, &smallFace.leftEye, &smallFace.rightEye, &smallFace.leftBrow, &smallFace.rightBrow,
        &smallFace.outerLips, &smallFace.innerLips, &smallFace.nose, &smallFace.leftIris, &smallFace.rightIris}) {
    for (Pt& p : *set) p = {p.x * (static_cast<float>(sw) / w), p.y * (static_cast<float>(sh) / h)};
  }
  Settings smallSettings = s;
  smallSettings.texture = 1;
  std::vector<float> mask;
  RetouchCore(small, smallFace, smallSettings, &mask);
  Crop expected = scene.crop;
  for (auto plane : {&Crop::Y, &Crop::Cb, &Crop::Cr}) {
    std::vector<float> d(small.*plane);
    for (size_t i = 0; i < d.size(); ++i) d[i] -= (saved.*plane)[i];
    const std::vector<float> D = enlarge(ViewOf(d, sw, sh), w, h);
    for (size_t i = 0; i < D.size(); ++i) (expected.*plane)[i] += D[i];
  }
  const std::vector<float> M = enlarge(ViewOf(mask, sw, sh), w, h);
  std::vector<float> B;
  blurMany({Job(expected.Y, B, w, h, 0.006f * 600)});
  for (size_t i = 0; i < B.size(); ++i) expected.Y[i] = expected.Y[i] + (expected.Y[i] - B[i]) * (0.7f - 1) * M[i];
  Warp(expected, scene.face, s);  // Double Chin also reshapes, last, at full resolution

  RetouchFace(scene.crop, scene.face, s);
  EXPECT_TRUE(scene.crop.Y == expected.Y);
  EXPECT_TRUE(scene.crop.Cb == expected.Cb);
  EXPECT_TRUE(scene.crop.Cr == expected.Cr);
}

TEST(RetouchFace, NothingOutsideTheFaceRegionBoxChanges) {
  for (float width : {200.0f, 600.0f}) {
    // A crop larger than the face's region box, around a background of skin colour, so that only the geometry
    // can keep the retouch in.
    auto scene = MakeScene(width);
    Settings s = Strong();
    s.showSkinMask = true;
    if (width > 300) s.includeNeck = 0;  // a smaller box keeps the large case quick
    const testing::FaceScene padded = testing::InMargin(scene, s);
    Crop big = padded.crop;
    RetouchFace(big, padded.face, s);
    const RegionBox box = FaceRegionBox(padded.face, s);
    ASSERT_GT(box.x0, 1);
    ASSERT_GT(box.y0, 1);
    ASSERT_LT(box.x1, big.width - 1);
    ASSERT_LT(box.y1, big.height - 1);
    const testing::BoxChanges changes = testing::ChangesAroundBox(padded.crop, big, box);
    EXPECT_EQ(changes.outside, 0) << width;
    EXPECT_GT(changes.inside, static_cast<int>(0.3f * width * width)) << width;
  }
}

TEST(RetouchFace, ChargesItsPartsToTheSpeedReport) {
  // Only the reduced path is split into parts; without GPU lanes it shrinks, retouches and finishes on the CPU.
  struct Case {
    float width;
    bool reduced;
  } cases[] = {{599, false}, {600, true}};
  for (const Case& c : cases) {
    auto scene = MakeScene(c.width);
    int64_t before[kSpeedSlotCount];
    for (int i = 0; i < kSpeedSlotCount; ++i) before[i] = Speed().slots[i].load();
    RetouchFace(scene.crop, scene.face, Strong());
    auto grew = [&](int slot) { return Speed().slots[slot].load() > before[slot]; };
    EXPECT_EQ(grew(kSlotGpuUploadShrink), c.reduced) << c.width;
    EXPECT_EQ(grew(kSlotSmallRetouch), c.reduced) << c.width;
    EXPECT_EQ(grew(kSlotCpuFullRes), c.reduced) << c.width;
    EXPECT_FALSE(grew(kSlotGpuFinishDownload)) << c.width;
    EXPECT_FALSE(grew(kSlotRetouch)) << c.width;  // the compositor's part, not the face's
  }
}

TEST(RetouchCore, HandsOutTheFeatheredSkinMaskAndTintsWithIt) {
  auto scene = MakeScene(200);
  const FaceGeometry g = MeasureFace(scene.face, 0.5f);
  Settings s = Neutral();
  s.showSkinMask = true;
  std::vector<float> mask(5, 7.0f);
  const Crop before = scene.crop;
  RetouchCore(scene.crop, scene.face, s, &mask);
  const int w = scene.crop.width;
  ASSERT_EQ(mask.size(), scene.crop.Y.size());
  // 0..1, up to the float rounding that running-sum blurs leave behind.
  for (float v : mask) ASSERT_TRUE(v >= -1e-5f && v <= 1.0f + 1e-5f) << v;
  const size_t cheek = static_cast<size_t>(g.leftCheek.y) * w + static_cast<size_t>(g.leftCheek.x);
  const size_t eye = static_cast<size_t>(g.leftEyeCenter.y) * w + static_cast<size_t>(g.leftEyeCenter.x);
  EXPECT_GT(mask[cheek], 0.8f);
  EXPECT_LT(mask[eye], 0.2f);
  EXPECT_EQ(mask[0], 0.0f);
  // The tint is the only change, and it follows the mask exactly.
  EXPECT_EQ(scene.crop.Y, before.Y);
  for (size_t i = 0; i < mask.size(); i += 13) {
    ASSERT_NEAR(scene.crop.Cr[i] - before.Cr[i], 0.22f * mask[i], 1e-6f);
    ASSERT_NEAR(scene.crop.Cb[i] - before.Cb[i], 0.12f * mask[i], 1e-6f);
  }
}

}  // namespace
}  // namespace brivana
