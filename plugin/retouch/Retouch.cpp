#include "plugin/retouch/Retouch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "plugin/gpu/Gpu.h"
#include "plugin/retouch/Blur.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Scale.h"
#include "plugin/retouch/SkinMask.h"
#include "plugin/retouch/SkinRetouch.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/SpeedReport.h"

namespace brivana {

namespace {

// Faces at least this wide are retouched on a copy reduced to kWorkingWidth.
constexpr float kWorkingWidth = 480.0f;
constexpr float kReduceBelow = 0.8f;  // working scale under which the reduced path runs: 600-pixel faces and wider
constexpr float kMinFaceWidth = 24.0f;
constexpr int kMinWorkingSide = 8;
constexpr int64_t kGpuMinPixels = 40000;

Face ScaledFace(const Face& face, float kx, float ky) {
  Face out = face;
  for (std::vector<Pt>* set : {&out.jaw, &out.leftEye, &out.rightEye, &out.leftBrow, &out.rightBrow, &out.outerLips,
                               &out.innerLips, &out.nose, &out.leftIris, &out.rightIris}) {
    for (Pt& p : *set) {
      p.x *= kx;
      p.y *= ky;
    }
  }
  return out;
}

// Ends an open GPU face session if the retouch between its two calls throws: finishing with zero differences and
// nothing else hands the planes back unchanged and frees the session.
struct SessionGuard {
  GpuFaceSession* session = nullptr;
  const std::vector<float>* zeros = nullptr;
  Crop* crop = nullptr;
  ~SessionGuard() {
    if (!session) return;
    const float* z = zeros->data();
    GpuFaceFinish(session, z, z, z, nullptr, 0.0f, 0.0f, nullptr, 0, 0, 0, crop->Y.data(), crop->Cb.data(),
                  crop->Cr.data());
  }
};

}  // namespace

void RetouchCore(Crop& crop, const Face& face, const Settings& settings, std::vector<float>* maskOut) {
  const int w = crop.width, h = crop.height;
  const FaceGeometry g = MeasureFace(face, settings.foreheadHeight);
  const float fW = g.faceWidth;

  // The geometric region comes first; shine is removed before the skin is sampled, so that highlights do not
  // pull the skin statistics up.
  std::vector<float> colorWeight, skinMask;
  SkinStats stats;
  {
    const std::vector<float> region = RegionMask(face, g, settings, w, h);
    RemoveShine(crop, region, fW, settings.shineRemoval);
    stats = SampleSkin(crop, region, g);
    SkinColorMask(crop, region, stats, settings.skinColorRange, colorWeight, skinMask);
  }
  FeatherSkinMask(skinMask, w, h, fW, settings.maskFeather);

  RemoveSpots(crop, skinMask, fW, settings.spotRemoval);
  SmoothSkin(crop, skinMask, fW, settings.smooth, settings.texture, settings.evenSkinTone);
  BrightenSkin(crop, skinMask, settings.brightenSkin);
  LiftDarkCircles(crop, face, g, stats, settings.darkCircles);
  ShadeDoubleChin(crop, face, g, colorWeight, settings.doubleChin);
  if (settings.showSkinMask) TintSkinMask(crop, skinMask);
  if (maskOut) *maskOut = std::move(skinMask);
}

void RetouchFace(Crop& crop, const Face& face, const Settings& settings) {
  const int w = crop.width, h = crop.height;
  if (face.jaw.size() <= 4 || w <= 0 || h <= 0) return;
  const float faceWidth = MeasureFace(face, 0.5f).faceWidth;
  if (!(faceWidth >= kMinFaceWidth)) return;

  if (kWorkingWidth / faceWidth > kReduceBelow) {
    // At this size the whole retouch runs on the crop itself, and Texture acts inside the smoothing step.
    RetouchCore(crop, face, settings, nullptr);
    return;
  }

  const float s = kWorkingWidth / faceWidth;
  const int sw = std::max(kMinWorkingSide, static_cast<int>(std::lround(static_cast<float>(w) * s)));
  const int sh = std::max(kMinWorkingSide, static_cast<int>(std::lround(static_cast<float>(h) * s)));
  const size_t smallN = static_cast<size_t>(sw) * sh;
  std::optional<SpeedTimer> timer;
  timer.emplace(kSlotGpuUploadShrink);

  Crop small;
  small.width = sw;
  small.height = sh;
  std::vector<float> dY, dCb, dCr;
  SessionGuard guard;
  if (static_cast<int64_t>(w) * h >= kGpuMinPixels) {
    small.Y.resize(smallN);
    small.Cb.resize(smallN);
    small.Cr.resize(smallN);
    // The difference planes are made before the session opens so that the guard never needs to allocate.
    dY.assign(smallN, 0.0f);
    guard.session = GpuFaceBegin(crop.Y.data(), crop.Cb.data(), crop.Cr.data(), w, h, sw, sh, small.Y.data(),
                                 small.Cb.data(), small.Cr.data());
    guard.zeros = &dY;
    guard.crop = &crop;
  }
  if (!guard.session) {
    small.Y = shrink(crop.Y, w, h, sw, sh);
    small.Cb = shrink(crop.Cb, w, h, sw, sh);
    small.Cr = shrink(crop.Cr, w, h, sw, sh);
  }
  const Crop saved = small;
  const Face smallFace = ScaledFace(face, static_cast<float>(sw) / static_cast<float>(w),
                                    static_cast<float>(sh) / static_cast<float>(h));
  // The reduced retouch leaves the pores alone; they are worked on at full resolution below.
  Settings smallSettings = settings;
  smallSettings.texture = 1.0f;
  std::vector<float> smallMask;

  timer.reset();
  timer.emplace(kSlotSmallRetouch);
  RetouchCore(small, smallFace, smallSettings, &smallMask);

  const float amount = settings.texture - 1.0f;
  const bool pores = std::fabs(amount) > 0.01f;
  const float poreSigma = 0.006f * faceWidth;

  timer.reset();
  if (guard.session) {
    timer.emplace(kSlotGpuFinishDownload);
    dCb.resize(smallN);
    dCr.resize(smallN);
    const float *a[3] = {small.Y.data(), small.Cb.data(), small.Cr.data()};
    const float *b[3] = {saved.Y.data(), saved.Cb.data(), saved.Cr.data()};
    float* d[3] = {dY.data(), dCb.data(), dCr.data()};
    for (int c = 0; c < 3; ++c) {
      const float* x = a[c];
      const float* y = b[c];
      float* out = d[c];
      ParallelFor(static_cast<int>(smallN), [=](int i) { out[i] = x[i] - y[i]; });
    }
    const float* mask = pores && smallMask.size() == smallN ? smallMask.data() : nullptr;
    GpuFaceSession* session = guard.session;
    guard.session = nullptr;  // GpuFaceFinish frees it whatever its result
    if (GpuFaceFinish(session, dY.data(), dCb.data(), dCr.data(), mask, amount, poreSigma, nullptr, 0, 0, 0,
                      crop.Y.data(), crop.Cb.data(), crop.Cr.data())) {
      return;
    }
    timer.reset();
  }
  timer.emplace(kSlotCpuFullRes);

  // Differences, not the retouched reduced planes, are enlarged, so full-resolution detail the retouch did not
  // touch survives as it was.
  std::vector<float>* full[3] = {&crop.Y, &crop.Cb, &crop.Cr};
  const std::vector<float>* smallPlanes[3] = {&small.Y, &small.Cb, &small.Cr};
  const std::vector<float>* savedPlanes[3] = {&saved.Y, &saved.Cb, &saved.Cr};
  std::vector<float> d(smallN);
  for (int c = 0; c < 3; ++c) {
    const float* x = smallPlanes[c]->data();
    const float* y = savedPlanes[c]->data();
    float* out = d.data();
    ParallelFor(static_cast<int>(smallN), [=](int i) { out[i] = x[i] - y[i]; });
    const std::vector<float> D = enlarge(d, sw, sh, w, h);
    float* p = full[c]->data();
    const float* add = D.data();
    ParallelRows(h, [=](int y) {
      const size_t row = static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) p[row + x] += add[row + x];
    });
  }

  if (pores && smallMask.size() == smallN) {
    const std::vector<float> M = enlarge(smallMask, sw, sh, w, h);
    std::vector<float> B;
    blurMany({BlurJob{&crop.Y, &B, poreSigma}}, w, h);
    float* Y = crop.Y.data();
    const float* m = M.data();
    const float* b = B.data();
    ParallelRows(h, [=](int y) {
      const size_t row = static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const size_t i = row + x;
        Y[i] = Y[i] + (Y[i] - b[i]) * amount * m[i];
      }
    });
  }
}

}  // namespace brivana
