// The face geometry, the skin mask and the skin retouch on the faces of the sample photographs, with the feature
// points face finding recorded for them.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Scale.h"
#include "plugin/retouch/SkinMask.h"
#include "retouch/BlurJobs.h"
#include "retouch/CropFixture.h"
#include "retouch/FaceFixture.h"

namespace brivana {
namespace {

using test::Job;
using testing::CutCrop;
using testing::FixturePath;
using testing::Inside;
using testing::LoadFaces;
using testing::LoadPhoto;
using testing::Neutral;
using testing::Photo;
using testing::SamplePath;

struct Sample {
  const char* fixture;
  const char* photo;
  size_t faces;
};
const Sample kSamples[] = {{"astronaut", "astronaut.png", 1},
                           {"two_people", "two_people.jpg", 2},
                           {"obama_and_biden", "obama_and_biden.jpg", 3}};

float Dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A face seen from the front, not turned or tilted far.
bool Frontal(const FaceGeometry& g) { return std::fabs(g.down.x) < 0.3f; }

// The faces of a sample, or none when its fixture has not been recorded.
std::vector<Face> FacesOf(const Sample& s) { return LoadFaces(FixturePath(s.fixture)); }

TEST(RealFaces, GeometryFitsEveryRecordedFace) {
  for (const Sample& s : kSamples) {
    const std::vector<Face> faces = FacesOf(s);
    if (faces.empty()) GTEST_SKIP() << "no recorded faces at " << FixturePath(s.fixture);
    ASSERT_EQ(faces.size(), s.faces) << s.fixture;
    for (const Face& f : faces) {
      ASSERT_EQ(f.jaw.size(), 23u);
      ASSERT_EQ(f.leftEye.size(), 16u);
      ASSERT_EQ(f.outerLips.size(), 20u);
      const FaceGeometry g = MeasureFace(f, 0.5f);
      SCOPED_TRACE(std::string(s.fixture) + " face at x " + std::to_string(g.browCenter.x));
      EXPECT_GT(g.faceWidth, 20.0f);
      // Upright portraits (one face looks down to the side): the face axis points down the image, the left eye
      // is on the image left.
      EXPECT_GT(g.down.y, 0.7f);
      EXPECT_LT(g.leftEyeCenter.x, g.rightEyeCenter.x);
      EXPECT_GT(g.faceHeight, 0.5f * g.faceWidth);
      EXPECT_LT(g.faceHeight, 1.5f * g.faceWidth);
      // The sample points sit on the face, below the eyes for the cheeks and above the brows for the forehead; a
      // face turned far to the side may have its far cheek point beyond the jaw line.
      EXPECT_TRUE(Inside(g.foreheadPoint, g.outline));
      EXPECT_TRUE(Inside(g.leftCheek, g.outline) || Inside(g.rightCheek, g.outline));
      if (Frontal(g)) {
        EXPECT_TRUE(Inside(g.leftCheek, g.outline));
        EXPECT_TRUE(Inside(g.rightCheek, g.outline));
      }
      EXPECT_GT((g.leftCheek.x - g.leftEyeCenter.x) * g.across.x + (g.leftCheek.y - g.leftEyeCenter.y) * g.across.y,
                -0.5f * g.faceWidth);
      EXPECT_GT(g.leftCheek.y, g.leftEyeCenter.y);
      EXPECT_LT(g.foreheadPoint.y, g.browCenter.y);
      ASSERT_EQ(g.outline.size(), 38u);
      EXPECT_LT(g.outline[30].y, g.browCenter.y - 0.4f * g.faceHeight);
      // Upper lids run from the inner corner, over points above the eye's middle.
      for (const std::vector<Pt>* eye : {&f.leftEye, &f.rightEye}) {
        const std::vector<Pt> lid = UpperLid(*eye, g);
        ASSERT_GE(lid.size(), 4u);
        const Pt other = eye == &f.leftEye ? g.rightEyeCenter : g.leftEyeCenter;
        EXPECT_LT(Dist(lid.front(), other), Dist(lid.back(), other));
        EXPECT_LE(lid.size(), 12u);
      }
      // The region box holds every feature point, and the band under the jaw.
      Settings settings;
      const RegionBox box = FaceRegionBox(f, settings);
      for (const std::vector<Pt>* set : {&f.jaw, &f.leftBrow, &f.rightBrow, &f.outerLips, &f.nose}) {
        for (const Pt& p : *set) {
          EXPECT_GT(p.x, box.x0);
          EXPECT_LT(p.x, box.x1);
          EXPECT_GT(p.y, box.y0);
          EXPECT_LT(p.y, box.y1);
        }
      }
      EXPECT_GT(box.y1, g.chin.y + 0.35f * g.faceHeight);
      EXPECT_FALSE(NeckPolygon(f, g, 0.35f).empty());
    }
  }
}

// A recorded face cut out of its photo as the compositor cuts it.
struct CutFace {
  Crop crop;
  Face face;  // in crop coordinates
  CropRect rect;
};

CutFace Cut(const Photo& photo, const Face& face, const Settings& settings) {
  const RegionBox b = FaceRegionBox(face, settings);
  const float box[4] = {b.x0, b.y0, b.x1, b.y1};
  CutFace c;
  c.rect = CropRectOf(box, photo.width, photo.height);
  c.crop = CutCrop(photo, c.rect);
  c.face = FaceInCrop(face, c.rect.x0, c.rect.y0);
  return c;
}

size_t At(const Crop& c, Pt p) { return static_cast<size_t>(p.y) * c.width + static_cast<size_t>(p.x); }

TEST(RealFaces, SkinMaskFindsTheSkin) {
  for (const Sample& s : kSamples) {
    const std::vector<Face> faces = FacesOf(s);
    if (faces.empty()) GTEST_SKIP() << "no recorded faces at " << FixturePath(s.fixture);
    const Photo photo = LoadPhoto(SamplePath(s.photo));
    ASSERT_GT(photo.width, 0) << SamplePath(s.photo);
    for (const Face& face : faces) {
      CutFace c = Cut(photo, face, Settings());
      const FaceGeometry g = MeasureFace(c.face, 0.5f);
      SCOPED_TRACE(std::string(s.fixture) + " face at x " + std::to_string(g.browCenter.x + c.rect.x0));
      const std::vector<float> region = RegionMask(c.face, g, Settings(), c.crop.width, c.crop.height);
      const SkinStats stats = SampleSkin(c.crop, region, g);
      EXPECT_GE(stats.sampleCount, kMinSkinSamples);
      // Skin is redder and yellower than grey.
      EXPECT_GT(stats.meanCr, 0.01f);
      EXPECT_LT(stats.meanCb, 0.0f);
      EXPECT_GT(stats.meanY, 0.1f);
      std::vector<float> mask;
      RetouchCore(c.crop, c.face, Neutral(), &mask);
      if (Frontal(g)) {
        EXPECT_GT(mask[At(c.crop, g.leftCheek)], 0.5f);
        EXPECT_GT(mask[At(c.crop, g.rightCheek)], 0.5f);
      }
      EXPECT_GT(mask[At(c.crop, g.foreheadPoint)], 0.5f);
      EXPECT_LT(mask[At(c.crop, g.leftEyeCenter)], 0.3f);
      EXPECT_LT(mask[At(c.crop, g.rightEyeCenter)], 0.3f);
      EXPECT_LT(mask[0], 0.01f);
    }
  }
}

// Energy of a luma band inside the skin mask: the variance of blur(Y, fine) - blur(Y, coarse) (fine 0: Y itself)
// over the pixels where the mask is nearly 1.
double BandEnergy(const Crop& c, const std::vector<float>& mask, float fine, float coarse) {
  std::vector<float> a = c.Y, b;
  if (fine > 0) blurMany({Job(c.Y, a, c.width, c.height, fine)});
  blurMany({Job(c.Y, b, c.width, c.height, coarse)});
  double s = 0, s2 = 0;
  int n = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] < 0.95f) continue;
    const double d = a[i] - b[i];
    s += d;
    s2 += d * d;
    ++n;
  }
  return n ? s2 / n - (s / n) * (s / n) : 0;
}

// A face of the photo brought to the given width: the whole photo enlarged, and the points with it.
struct Scaled {
  Photo photo;
  Face face;
};

Scaled ScaleTo(const Photo& photo, const Face& face, float width) {
  const float k = width / MeasureFace(face, 0.5f).faceWidth;
  Scaled s;
  s.photo.width = static_cast<int>(std::lround(photo.width * k));
  s.photo.height = static_cast<int>(std::lround(photo.height * k));
  s.photo.rgb.resize(static_cast<size_t>(s.photo.width) * s.photo.height * 3);
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<float> plane(static_cast<size_t>(photo.width) * photo.height);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = photo.rgb[i * 3 + ch];
    const std::vector<float> big = enlarge(ViewOf(plane, photo.width, photo.height), s.photo.width, s.photo.height);
    for (size_t i = 0; i < big.size(); ++i) s.photo.rgb[i * 3 + ch] = big[i];
  }
  const float kx = static_cast<float>(s.photo.width) / photo.width,
              ky = static_cast<float>(s.photo.height) / photo.height;
  s.face = face;
  for (std::vector<Pt>* set :
       {&s.face.jaw, &s.face.leftEye, &s.face.rightEye, &s.face.leftBrow, &s.face.rightBrow, &s.face.outerLips,
        &s.face.innerLips, &s.face.nose, &s.face.leftIris, &s.face.rightIris}) {
    for (Pt& p : *set) p = {p.x * kx, p.y * ky};
  }
  return s;
}

TEST(RealFaces, SmoothLowersDetailAndTextureActsOnPores) {
  // The two large faces of obama_and_biden (about 180 pixels wide, full resolution) and the astronaut enlarged to a
  // 640-pixel face (reduced path).
  const std::vector<Face> group = FacesOf(kSamples[2]);
  const std::vector<Face> astronaut = FacesOf(kSamples[0]);
  if (group.empty() || astronaut.empty()) GTEST_SKIP() << "no recorded faces at " << FixturePath(kSamples[2].fixture);
  const Photo groupPhoto = LoadPhoto(SamplePath(kSamples[2].photo));
  const Photo astronautPhoto = LoadPhoto(SamplePath(kSamples[0].photo));
  ASSERT_GT(groupPhoto.width, 0);
  ASSERT_GT(astronautPhoto.width, 0);
  const Scaled large = ScaleTo(astronautPhoto, astronaut[0], 640);
  // On the reduced path the pore band measured at full size overlaps the middle band of the reduced copy, and
  // the enlarged photo has no pores of its own, so less of it survives smoothing.
  struct Case {
    const Photo* photo;
    const Face* face;
    double poresKept, poresLeftAtTexture0, poresAtTexture15;
  } cases[] = {{&groupPhoto, &group[0], 0.6, 0.15, 1.7},
               {&groupPhoto, &group[1], 0.6, 0.15, 1.7},
               {&large.photo, &large.face, 0.3, 0.45, 1.4}};
  for (const Case& k : cases) {
    const CutFace c = Cut(*k.photo, *k.face, Settings());
    const float fW = MeasureFace(c.face, 0.5f).faceWidth;
    SCOPED_TRACE("face width " + std::to_string(fW));
    std::vector<float> mask;
    Crop probe = c.crop;
    RetouchCore(probe, c.face, Neutral(), &mask);
    const float poreSigma = 0.006f * fW, middleSigma = 0.03f * fW;
    auto pores = [&](const Crop& x) { return BandEnergy(x, mask, 0, poreSigma); };
    auto middle = [&](const Crop& x) { return BandEnergy(x, mask, poreSigma, middleSigma); };
    const double poresBefore = pores(c.crop), middleBefore = middle(c.crop);
    ASSERT_GT(poresBefore, 0);

    Settings smooth = Neutral();
    smooth.smooth = 1;
    Crop smoothed = c.crop;
    RetouchFace(smoothed, c.face, smooth);
    Settings flat = Neutral();
    flat.texture = 0;
    Crop softened = c.crop;
    RetouchFace(softened, c.face, flat);
    Settings sharp = Neutral();
    sharp.texture = 1.5f;
    Crop sharpened = c.crop;
    RetouchFace(sharpened, c.face, sharp);
    // Smooth removes the middle band and keeps the pores; Texture scales the pores and leaves the middle band.
    EXPECT_LT(middle(smoothed), 0.45 * middleBefore);
    EXPECT_GT(pores(smoothed), k.poresKept * poresBefore);
    EXPECT_LT(pores(softened), k.poresLeftAtTexture0 * poresBefore);
    EXPECT_GT(middle(softened), 0.7 * middleBefore);
    EXPECT_GT(pores(sharpened), k.poresAtTexture15 * poresBefore);
  }
}

TEST(RealFaces, NothingChangesOutsideTheRegionBox) {
  for (const Sample& s : kSamples) {
    const std::vector<Face> faces = FacesOf(s);
    if (faces.empty()) GTEST_SKIP() << "no recorded faces at " << FixturePath(s.fixture);
    const Photo photo = LoadPhoto(SamplePath(s.photo));
    ASSERT_GT(photo.width, 0);
    Settings settings;  // the defaults plus the steps that reach furthest
    settings.includeNeck = 1;
    settings.maskExpand = 1;
    settings.doubleChin = 0.3f;
    settings.shineRemoval = 0.6f;
    settings.spotRemoval = 0.7f;
    settings.showSkinMask = true;
    for (const Face& face : faces) {
      // A crop twice the size of the region box around it, as far as the photo reaches.
      const RegionBox b = FaceRegionBox(face, settings);
      const float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
      const float wide[4] = {b.x0 - bw / 2, b.y0 - bh / 2, b.x1 + bw / 2, b.y1 + bh / 2};
      const CropRect rect = CropRectOf(wide, photo.width, photo.height);
      Crop crop = CutCrop(photo, rect);
      const Crop before = crop;
      RetouchFace(crop, FaceInCrop(face, rect.x0, rect.y0), settings);
      int outside = 0, inside = 0;
      for (int y = 0; y < crop.height; ++y)
        for (int x = 0; x < crop.width; ++x) {
          const size_t i = static_cast<size_t>(y) * crop.width + x;
          const float fx = static_cast<float>(x + rect.x0), fy = static_cast<float>(y + rect.y0);
          const float d =
              std::fmax(std::fabs(crop.Y[i] - before.Y[i]),
                        std::fmax(std::fabs(crop.Cb[i] - before.Cb[i]), std::fabs(crop.Cr[i] - before.Cr[i])));
          if (fx + 1 <= b.x0 || fx >= b.x1 || fy + 1 <= b.y0 || fy >= b.y1) {
            outside += d > 1e-6f;
          } else {
            inside += d > 1e-3f;
          }
        }
      EXPECT_EQ(outside, 0) << s.fixture;
      EXPECT_GT(inside, 100) << s.fixture;
    }
  }
}

}  // namespace
}  // namespace brivana
