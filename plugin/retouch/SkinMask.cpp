#include "plugin/retouch/SkinMask.h"

#include <algorithm>
#include <cmath>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Paint.h"
#include "plugin/retouch/PlanePool.h"
#include "plugin/retouch/PointMath.h"
#include "plugin/retouch/StepTools.h"
#include "plugin/services/Parallel.h"

namespace brivana {

using steps::IndexClamped;

std::vector<float> RegionMask(const Face& face, const FaceGeometry& g, const Settings& settings, int w, int h) {
  const float fW = g.faceWidth;
  // A spare plane: a fresh crop-size one costs more in page faults than the polygons it holds.
  std::vector<float> region = takeZeroPlane(static_cast<size_t>(w) * h);
  fillPolygon(ViewOf(region, w, h), ExpandPolygon(g.outline, fW * 0.12f * settings.maskExpand), 1.0f);
  if (settings.includeNeck > 0)
    fillPolygon(ViewOf(region, w, h), NeckPolygon(face, g, 0.9f * settings.includeNeck), 1.0f);
  // Eyes, brows and lips are never skin. Painting their grown outlines with 0 is the region times one minus the
  // union of the exclusions, without a plane of its own.
  fillPolygon(ViewOf(region, w, h), ExpandPolygon(face.leftEye, 0.03f * fW), 0.0f);
  fillPolygon(ViewOf(region, w, h), ExpandPolygon(face.rightEye, 0.03f * fW), 0.0f);
  fillPolygon(ViewOf(region, w, h), ExpandPolygon(face.leftBrow, 0.02f * fW), 0.0f);
  fillPolygon(ViewOf(region, w, h), ExpandPolygon(face.rightBrow, 0.02f * fW), 0.0f);
  fillPolygon(ViewOf(region, w, h), ExpandPolygon(face.outerLips, 0.015f * fW), 0.0f);
  return region;
}

SkinStats SampleSkin(const Crop& crop, const std::vector<float>& regionMask, const FaceGeometry& g) {
  const int w = crop.width, h = crop.height;
  const float r = std::max(2.0f, 0.05f * g.faceWidth);
  double sY = 0, sCb = 0, sCr = 0, sCb2 = 0, sCr2 = 0;
  int count = 0;
  for (const Pt& c : {g.leftCheek, g.rightCheek, g.foreheadPoint}) {
    const int y0 = std::max(0, IndexClamped(c.y - r, h));
    const int y1 = std::min(h - 1, IndexClamped(c.y + r, h));
    const int x0 = std::max(0, IndexClamped(c.x - r, w));
    const int x1 = std::min(w - 1, IndexClamped(c.x + r, w));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const float dx = static_cast<float>(x) - c.x, dy = static_cast<float>(y) - c.y;
        const size_t i = static_cast<size_t>(y) * w + x;
        if (std::sqrt(dx * dx + dy * dy) > r || !(regionMask[i] >= 0.5f)) continue;
        const double cb = crop.Cb[i], cr = crop.Cr[i];
        ++count;
        sY += crop.Y[i];
        sCb += cb;
        sCr += cr;
        sCb2 += cb * cb;
        sCr2 += cr * cr;
      }
    }
  }
  SkinStats s;
  s.sampleCount = count;
  if (count < kMinSkinSamples) return s;
  const double n = count;
  s.meanY = static_cast<float>(sY / n);
  s.meanCb = static_cast<float>(sCb / n);
  s.meanCr = static_cast<float>(sCr / n);
  const double mCb = s.meanCb, mCr = s.meanCr;
  s.sdCb = static_cast<float>(std::sqrt(std::max(0.0, sCb2 / n - mCb * mCb)));
  s.sdCr = static_cast<float>(std::sqrt(std::max(0.0, sCr2 / n - mCr * mCr)));
  return s;
}

void SkinColorMask(const Crop& crop, const std::vector<float>& regionMask, const SkinStats& stats, float skinColorRange,
                   std::vector<float>* colorWeight, std::vector<float>& skinMask) {
  const int n = crop.width * crop.height;
  // Both planes come from the spare planes and are written whole below.
  givePlane(skinMask);
  if (colorWeight) givePlane(*colorWeight);
  if (stats.sampleCount < kMinSkinSamples) {
    if (colorWeight) {
      *colorWeight = takePlane(static_cast<size_t>(n));
      float* cw = colorWeight->data();
      ParallelFor(n, [=](int i) { cw[i] = 1.0f; });
    }
    skinMask = takePlane(static_cast<size_t>(n));
    const float* from = regionMask.data();
    float* to = skinMask.data();
    ParallelFor(n, [=](int i) { to[i] = from[i]; });
    return;
  }
  if (colorWeight) *colorWeight = takePlane(static_cast<size_t>(n));
  skinMask = takePlane(static_cast<size_t>(n));
  // A Gaussian around the sampled chroma, widened by Skin Color Range (k = 1 to 4); a uniform patch of skin still
  // gets a usable width from the 0.008 floor.
  const float k = 3.0f * skinColorRange + 1.0f;
  const float d0 = std::max(stats.sdCb, 0.008f) * k;
  const float d1 = std::max(stats.sdCr, 0.008f) * k;
  const float meanCb = stats.meanCb, meanCr = stats.meanCr, floorY = stats.meanY - 0.35f;
  const float* Y = crop.Y.data();
  const float* Cb = crop.Cb.data();
  const float* Cr = crop.Cr.data();
  const float* region = regionMask.data();
  float* weight = colorWeight ? colorWeight->data() : nullptr;
  float* skin = skinMask.data();
  ParallelFor(n, [=](int i) {
    // Without a weight plane to fill, pixels outside the region are simply 0: the weight would be multiplied by the
    // region's 0 there.
    if (!weight && region[i] == 0.0f) {
      skin[i] = 0.0f;
      return;
    }
    const float e0 = (Cb[i] - meanCb) / d0;
    const float e1 = (Cr[i] - meanCr) / d1;
    const float likeness = std::exp(-0.5f * (e0 * e0 + e1 * e1));
    // Pixels 0.35 darker than the mean skin are shadows or hair, not skin; full weight from 0.20 below.
    const float gate = steps::Clamp01((Y[i] - floorY) / 0.15f);
    const float wgt = likeness * gate;
    if (weight) weight[i] = wgt;
    skin[i] = wgt * region[i];
  });
}

void FeatherSkinMask(PlaneView skinMask, float faceWidth, float maskFeather) {
  blurMany({BlurJob{skinMask, skinMask, faceWidth * (0.05f * maskFeather + 0.003f)}});
}

void TintSkinMask(Crop& crop, const std::vector<float>& skinMask) {
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* m = skinMask.data();
  ParallelFor(crop.width * crop.height, [=](int i) {
    Cr[i] += 0.22f * m[i];
    Cb[i] += 0.12f * m[i];
  });
}

}  // namespace brivana
