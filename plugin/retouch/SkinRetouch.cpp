#include "plugin/retouch/SkinRetouch.h"

#include <algorithm>
#include <cmath>

#include "plugin/retouch/Blocks.h"
#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Paint.h"
#include "plugin/retouch/PointMath.h"
#include "plugin/retouch/PlanePool.h"
#include "plugin/retouch/StepTools.h"
#include "plugin/services/Parallel.h"

namespace brivana {

namespace {

using steps::Blurred;
using steps::Smoothstep;

// 1 where the mask is above the threshold, else 0: the support of a mask-normalised blur.
PooledPlane Binarise(const std::vector<float>& mask, float threshold) {
  PooledPlane bin = PooledPlane::Take(mask.size());
  const float* m = mask.data();
  float* b = bin.data();
  ParallelBlocks(static_cast<int>(mask.size()), [=](int begin, int end) {
    for (int i = begin; i < end; ++i) b[i] = m[i] > threshold ? 1.0f : 0.0f;
  });
  return bin;
}

// The crop's three planes, as the masked blurs take them.
std::vector<ConstPlaneView> YCbCrOf(const Crop& crop) {
  const int w = crop.width, h = crop.height;
  return {ViewOf(crop.Y, w, h), ViewOf(crop.Cb, w, h), ViewOf(crop.Cr, w, h)};
}

}  // namespace

void RemoveShine(Crop& crop, const std::vector<float>& regionMask, float faceWidth, float amount) {
  if (!(amount > 0)) return;
  const int w = crop.width, h = crop.height, n = w * h;
  const MaskedBlurs local = maskedBlurs(YCbCrOf(crop), ViewOf(Binarise(regionMask, 0.5f), w, h), {0.06f * faceWidth});
  const PooledPlane sY = Blurred(ViewOf(crop.Y, w, h), 0.006f * faceWidth);

  // Pixels brighter than their surroundings by more than 0.01 start to count as shine, fully from 0.09.
  PooledPlane shine = PooledPlane::Take(static_cast<size_t>(n));
  {
    const float* s = sY.data();
    const float* m = local.At(0, 0).data();
    const float* region = regionMask.data();
    float* out = shine.data();
    const float span = 0.09f - 0.01f;
    ParallelFor(n, [=](int i) { out[i] = Smoothstep((s[i] - m[i] - 0.01f) / span) * region[i]; });
  }
  blurMany({BlurJob{ViewOf(shine, w, h), ViewOf(shine, w, h), 0.01f * faceWidth}});

  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* s = sY.data();
  const float* mY = local.At(0, 0).data();
  const float* mCb = local.At(1, 0).data();
  const float* mCr = local.At(2, 0).data();
  const float* sh = shine.data();
  ParallelFor(n, [=](int i) {
    const float g = std::min(1.0f, 1.5f * sh[i]) * amount;
    if (!(g > 0)) return;
    Y[i] -= 0.85f * g * std::max(0.0f, s[i] - mY[i]);
    Cb[i] += (mCb[i] - Cb[i]) * (0.7f * g);
    Cr[i] += (mCr[i] - Cr[i]) * (0.7f * g);
  });
}

void RemoveSpots(Crop& crop, const std::vector<float>& skinMask, float faceWidth, float amount) {
  if (!(amount > 0)) return;
  const int w = crop.width, h = crop.height, n = w * h;
  const int fine = 0, coarse = 1;  // the sigmas
  const MaskedBlurs b =
      maskedBlurs(YCbCrOf(crop), ViewOf(Binarise(skinMask, 0.02f), w, h), {0.008f * faceWidth, 0.03f * faceWidth});

  // A spot is redder than its surroundings, or darker relative to them; it counts from T and fully from 2T, and a
  // stronger slider lowers T.
  const float T = (1.4f - amount) * 0.06f;
  PooledPlane spot = PooledPlane::Take(static_cast<size_t>(n));
  {
    const float* Y0 = b.At(0, fine).data();
    const float* Y1 = b.At(0, coarse).data();
    const float* Cr0 = b.At(2, fine).data();
    const float* Cr1 = b.At(2, coarse).data();
    const float* mask = skinMask.data();
    float* out = spot.data();
    ParallelFor(n, [=](int i) {
      const float m = 4.0f * std::max(0.0f, Cr0[i] - Cr1[i]) + std::max(0.0f, (Y1[i] - Y0[i]) / std::max(0.05f, Y1[i]));
      out[i] = Smoothstep((m - T) / T) * mask[i];
    });
  }
  blurMany({BlurJob{ViewOf(spot, w, h), ViewOf(spot, w, h), 0.008f * faceWidth}});

  const float strength = std::min(1.0f, 1.5f * amount);
  const float* sp = spot.data();
  // Plane by plane and without branches, so that the loop vectorises; pixels whose weight is not above 0 keep their
  // values.
  for (int p = 0; p < 3; ++p) {
    float* P = (p == 0 ? crop.Y : p == 1 ? crop.Cb : crop.Cr).data();
    const float* fineBlur = b.At(p, fine).data();
    const float* coarseBlur = b.At(p, coarse).data();
    ParallelBlocks(n, [=](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        const float x = std::min(1.0f, 2.0f * sp[i]) * strength;
        P[i] = IfWeighted(x, P[i] + (coarseBlur[i] - fineBlur[i]) * x, P[i]);
      }
    });
  }
}

void SmoothSkin(Crop& crop, const std::vector<float>& skinMask, float faceWidth, float smooth, float texture,
                float evenSkinTone) {
  if (!(smooth > 0 || texture != 1.0f || evenSkinTone > 0)) return;
  const int w = crop.width, h = crop.height;
  const bool even = evenSkinTone > 0;
  std::vector<float> sigmas = {0.006f * faceWidth, 0.03f * faceWidth};
  if (even) sigmas.push_back(0.12f * faceWidth);
  const NormalisedBlurs b = normalisedBlurs(YCbCrOf(crop), ViewOf(Binarise(skinMask, 0.02f), w, h), sigmas);

  // The blurs' rows are made as the pass reaches them, and only from the first pixel of the row that the mask
  // moves: stored whole, they would be written and read back once more.
  float* planes[3] = {crop.Y.data(), crop.Cb.data(), crop.Cr.data()};
  const float* mask = skinMask.data();
  const float keepMiddle = 1.0f - smooth;
  const int R = static_cast<int>(sigmas.size());
  forNormalisedRows(b, ViewOf(skinMask, w, h), [&](int y, int x0, const float* const* rows) {
    const size_t at = static_cast<size_t>(y) * w;
    const float* m = mask + at;
    for (int p = 0; p < 3; ++p) {
      float* P = planes[p] + at;
      const float* b0 = rows[p * R];
      const float* b1 = rows[p * R + 1];
      // The coarse luma moves only 15 % of the way, so that even tone does not flatten the face's shading.
      const float k = evenSkinTone * (p == 0 ? 0.15f : 1.0f);
      // Written without branches so that the loop vectorises; pixels outside the mask keep their value.
      if (even) {
        const float* b2 = rows[p * R + 2];
        for (int i = x0; i < w; ++i) {
          const float wgt = m[i];
          const float base = b1[i] + (b2[i] - b1[i]) * k;
          const float target = base + keepMiddle * (b0[i] - b1[i]) + texture * (P[i] - b0[i]);
          P[i] = IfWeighted(wgt, P[i] + wgt * (target - P[i]), P[i]);
        }
      } else {
        for (int i = x0; i < w; ++i) {
          const float wgt = m[i];
          const float target = b1[i] + keepMiddle * (b0[i] - b1[i]) + texture * (P[i] - b0[i]);
          P[i] = IfWeighted(wgt, P[i] + wgt * (target - P[i]), P[i]);
        }
      }
    }
  });
}

void BrightenSkin(Crop& crop, const std::vector<float>& skinMask, float amount) {
  if (!(amount > 0)) return;
  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* mask = skinMask.data();
  // Without branches, so that the loop vectorises; pixels whose weight is not above 0 keep their values.
  ParallelBlocks(crop.width * crop.height, [=](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const float m = mask[i] * amount;
      Y[i] = IfWeighted(m, Y[i] + (1.0f - Y[i]) * (0.12f * m), Y[i]);
      Cb[i] = IfWeighted(m, Cb[i] * (1.0f - 0.15f * m), Cb[i]);
      Cr[i] = IfWeighted(m, Cr[i] * (1.0f - 0.15f * m), Cr[i]);
    }
  });
}

void LiftDarkCircles(Crop& crop, const Face& face, const FaceGeometry& g, const SkinStats& stats, float amount) {
  if (!(amount > 0) || stats.sampleCount < kMinSkinSamples) return;
  const int w = crop.width, h = crop.height;
  // The two soft ellipses under the eyes, and a window around them: nothing outside it changes, so the ellipse
  // plane, the blur and the pass cover the window only instead of the whole crop.
  struct Lift {
    Pt centre;
    float eyeW;
  };
  std::vector<Lift> lifts;
  std::vector<Pt> centres;
  float reach = 0;
  for (const std::vector<Pt>* eye : {&face.leftEye, &face.rightEye}) {
    if (eye->empty()) continue;
    float minX = 1e9f, maxX = -1e9f, sx = 0, sy = 0;
    for (const Pt& p : *eye) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      sx += p.x;
      sy += p.y;
    }
    const float eyeW = std::max(1.0f, maxX - minX);
    const float count = static_cast<float>(eye->size());
    const Pt c = {sx / count + g.down.x * (0.55f * eyeW), sy / count + g.down.y * (0.55f * eyeW)};
    lifts.push_back({c, eyeW});
    centres.push_back(c);
    reach = std::max(reach, 0.62f * eyeW);  // the larger radius of the ellipse
  }
  // One pixel beyond the ellipse's reach on every side holds every pixel it paints.
  const steps::Window win = steps::WindowAround({&centres}, reach + 1.0f, w, h);
  if (win.Empty()) return;
  PooledPlane E = PooledPlane::Zeroed(win.Size());
  for (const Lift& l : lifts)
    stampEllipse(ViewOf(E, win), steps::In(l.centre, win), g.across, 0.62f * l.eyeW, 0.32f * l.eyeW);

  // The blur of the luma, exact on the window: cut from a window grown by the blur's reach.
  const float sigma = 0.02f * g.faceWidth;
  const float grow = static_cast<float>(steps::BlurReach(sigma));
  const steps::Window outer = steps::WindowAround({&centres}, reach + 1.0f + grow, w, h);
  const PooledPlane bY = steps::BlurCropInWindow(ViewOf(crop.Y, w, h), outer, sigma);

  const float meanY = stats.meanY, meanCb = stats.meanCb, meanCr = stats.meanCr;
  ParallelRows(win.h, [&](int y) {
    float* Y = crop.Y.data() + win.CropIndex(0, y, w);
    float* Cb = crop.Cb.data() + win.CropIndex(0, y, w);
    float* Cr = crop.Cr.data() + win.CropIndex(0, y, w);
    const float* e = E.data() + static_cast<size_t>(y) * win.w;
    const float* by = bY.data() + static_cast<size_t>(win.y0 - outer.y0 + y) * outer.w + (win.x0 - outer.x0);
    for (int x = 0; x < win.w; ++x) {
      const float hgt = e[x] * amount;
      if (!(hgt > 0)) continue;
      Y[x] += std::max(0.0f, meanY - by[x]) * hgt;
      Cb[x] += (meanCb - Cb[x]) * (0.5f * hgt);
      Cr[x] += (meanCr - Cr[x]) * (0.5f * hgt);
    }
  });
}

void ShadeDoubleChin(Crop& crop, const Face& face, const FaceGeometry& g, const std::vector<float>& colorWeight,
                     float amount) {
  if (!(amount > 0)) return;
  const int w = crop.width, h = crop.height, n = w * h;
  // The band under the jaw line, outside the face polygon: painting the outline with 0 over the band is N * (1 - F).
  PooledPlane R = PooledPlane::Zeroed(static_cast<size_t>(n));
  fillPolygon(ViewOf(R, w, h), NeckPolygon(face, g, 0.35f), 1.0f);
  fillPolygon(ViewOf(R, w, h), g.outline, 0.0f);
  {
    float* r = R.data();
    const float* cw = colorWeight.data();
    ParallelBlocks(n, [=](int begin, int end) {
      for (int i = begin; i < end; ++i) r[i] *= cw[i];
    });
  }
  const MaskedBlurs L = maskedBlurs({ViewOf(crop.Y, w, h)}, ViewOf(Binarise(R, 0.1f), w, h), {0.05f * g.faceWidth});
  blurMany({BlurJob{ViewOf(R, w, h), ViewOf(R, w, h), 0.03f * g.faceWidth}});

  float* Y = crop.Y.data();
  const float* level = L.At(0, 0).data();
  const float* rb = R.data();
  // Without branches, so that the loop vectorises; pixels whose weight is not above 0 keep their values.
  ParallelBlocks(n, [=](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const float c = rb[i] * amount;
      Y[i] = IfWeighted(c, Y[i] + std::max(0.0f, level[i] - Y[i]) * (0.85f * c), Y[i]);
    }
  });
}

}  // namespace brivana
