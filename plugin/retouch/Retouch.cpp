#include "plugin/retouch/Retouch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "plugin/gpu/Gpu.h"
#include "plugin/retouch/Blur.h"
#include "plugin/retouch/EyeMakeup.h"
#include "plugin/retouch/EyesMouth.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Makeup.h"
#include "plugin/retouch/Scale.h"
#include "plugin/retouch/SkinMask.h"
#include "plugin/retouch/SkinRetouch.h"
#include "plugin/retouch/Warp.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/SpeedReport.h"
#include "plugin/services/Sse2.h"

namespace brivana {

namespace {

// A crop whose planes do not hold width * height values each cannot be worked on without reading past them.
bool PlanesFit(const Crop& crop) {
  if (crop.width <= 0 || crop.height <= 0) return false;
  const size_t n = static_cast<size_t>(crop.width) * static_cast<size_t>(crop.height);
  return crop.Y.size() == n && crop.Cb.size() == n && crop.Cr.size() == n;
}

// Faces at least this wide are retouched on a copy reduced to kWorkingWidth.
constexpr float kWorkingWidth = 480.0f;
constexpr float kReduceBelow = 0.8f;  // working scale under which the reduced path runs: 600-pixel faces and wider
constexpr float kMinFaceWidth = 24.0f;
constexpr int kMinWorkingSide = 8;
// The full-resolution pore step runs when |texture - 1| is above this, with a blur of this many face widths.
constexpr float kPoreThreshold = 0.01f;
constexpr float kPoreSigma = 0.006f;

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

// For every row of a small plane, the columns [begin, end) between its first and last value other than zero;
// begin = end = 0 for a row of zeros.
struct Span {
  int begin = 0, end = 0;
};

std::vector<Span> NonZeroSpans(const std::vector<float>& p, int w, int h) {
  std::vector<Span> spans(static_cast<size_t>(h));
  ParallelRows(h, [&](int y) {
    const float* r = p.data() + static_cast<size_t>(y) * w;
    int first = 0;
    while (first < w && r[first] == 0.0f) ++first;
    if (first == w) return;
    int last = w - 1;
    while (r[last] == 0.0f) --last;
    spans[y] = {first, last + 1};
  });
  return spans;
}

// Calls apply(a, b, t, y, x0, x1) for every full-size row y that the bilinear enlargement of the sw x sh plane
// `small` touches with values other than zero, where that row of enlarge(small, sw, sh, w, h) is
// a[x] + (b[x] - a[x]) * t, and is zero outside the columns [x0, x1). The enlarged plane is never stored: on the
// reduced path it would be as large as the crop, and most of it is zero.
template <class F>
void ForEnlargedRows(const std::vector<float>& small, int sw, int sh, int w, int h, F apply) {
  const Taps tx = EnlargeTaps(sw, w), ty = EnlargeTaps(sh, h);
  const std::vector<Span> spans = NonZeroSpans(small, sw, sh);
  const float* s = small.data();
  constexpr int kBand = kEnlargeBand;  // rows of a band share their horizontally interpolated source rows
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    // Only the columns a row needs are interpolated into them, so they are not zero-filled first.
    const std::unique_ptr<float[]> bufA(new float[static_cast<size_t>(w)]), bufB(new float[static_cast<size_t>(w)]);
    float* a = bufA.get();
    float* b = bufB.get();
    int rowA = -1, rowB = -1;
    Span doneA, doneB;  // the columns each buffer holds
    auto lerpSourceRow = [&](int sy, float* dst, Span cols) {
      lerpRow(s + static_cast<size_t>(sy) * sw, tx, dst, cols.begin, cols.end);
    };
    // Output columns whose taps reach into [begin, end) of the source.
    auto outputColumns = [&](Span src) {
      Span out;
      if (src.begin == src.end) return out;
      out.begin = static_cast<int>(std::lower_bound(tx.i1.begin(), tx.i1.end(), src.begin) - tx.i1.begin());
      out.end = static_cast<int>(std::upper_bound(tx.i0.begin(), tx.i0.end(), src.end - 1) - tx.i0.begin());
      return out;
    };
    const int yEnd = std::min(h, (band + 1) * kBand);
    for (int y = band * kBand; y < yEnd; ++y) {
      const int y0 = ty.i0[y], y1 = ty.i1[y];
      const Span s0 = outputColumns(spans[y0]), s1 = outputColumns(spans[y1]);
      if (s0.begin == s0.end && s1.begin == s1.end) continue;
      Span cols = s0.begin == s0.end ? s1 : s0;
      if (s1.begin != s1.end) cols = {std::min(s0.begin, s1.begin), std::max(s0.end, s1.end)};
      if (cols.begin == cols.end) continue;
      if (y0 != rowA || doneA.begin > cols.begin || doneA.end < cols.end) {
        if (y0 == rowB && doneB.begin <= cols.begin && doneB.end >= cols.end) {
          std::swap(a, b);
          std::swap(rowA, rowB);
          std::swap(doneA, doneB);
        } else {
          lerpSourceRow(y0, a, cols);
          rowA = y0;
          doneA = cols;
        }
      }
      if (y1 != rowB || doneB.begin > cols.begin || doneB.end < cols.end) {
        if (y1 == rowA) {
          std::copy(a + cols.begin, a + cols.end, b + cols.begin);
        } else {
          lerpSourceRow(y1, b, cols);
        }
        rowB = y1;
        doneB = cols;
      }
      apply(a, b, ty.t[y], y, cols.begin, cols.end);
    }
  });
}

// A crop whose planes go back to the spare planes when it goes out of scope: the next face reuses their memory
// instead of faulting fresh pages in.
struct PooledCrop {
  Crop crop;
  PooledCrop() = default;
  PooledCrop(const PooledCrop&) = delete;
  PooledCrop& operator=(const PooledCrop&) = delete;
  ~PooledCrop() {
    for (std::vector<float>* p : {&crop.Y, &crop.Cb, &crop.Cr}) givePlane(*p);
  }
};

// The working set of a face retouched at a reduced size sw x sh: the reduced planes, their copy from before the
// retouch, and the skin mask the retouch ends with.
struct Reduced {
  int sw = 0, sh = 0;
  PooledCrop small, saved;
  PooledPlane mask;
  size_t Size() const { return static_cast<size_t>(sw) * static_cast<size_t>(sh); }
};

// Ends an open GPU face session if the retouch between its two calls throws: finishing with zero differences and
// nothing else hands the planes back unchanged and frees the session.
struct SessionGuard {
  GpuFaceSession* session = nullptr;
  const std::vector<float>* zeros = nullptr;
  Crop* crop = nullptr;
  ~SessionGuard() {
    if (!session) return;
    GpuFaceSteps steps;
    std::vector<float>* full[3] = {&crop->Y, &crop->Cb, &crop->Cr};
    for (int c = 0; c < 3; ++c) {
      steps.diff[c] = zeros->data();
      steps.out[c] = full[c]->data();
    }
    GpuFaceFinish(session, steps);
  }
};

// The reduced planes of the crop, from the GPU when a face session opens on it (the guard then holds the session,
// and zeros is a zero plane of the reduced size for it), else shrunk on the CPU.
void ShrinkCrop(Crop& crop, Reduced& r, PooledPlane& zeros, SessionGuard& guard) {
  const int w = crop.width, h = crop.height, sw = r.sw, sh = r.sh;
  Crop& small = r.small.crop;
  small.width = sw;
  small.height = sh;
  if (static_cast<int64_t>(w) * h >= kGpuMinPixels) {
    // Spare planes: an opened session writes them whole, and without one they go straight back for the shrinks.
    small.Y = takePlane(r.Size());
    small.Cb = takePlane(r.Size());
    small.Cr = takePlane(r.Size());
    // The zero plane is made before the session opens so that the guard never needs to allocate.
    zeros = PooledPlane::Take(r.Size());
    std::fill(zeros.begin(), zeros.end(), 0.0f);
    guard.session = GpuFaceBegin(crop.Y.data(), crop.Cb.data(), crop.Cr.data(), w, h, sw, sh, small.Y.data(),
                                 small.Cb.data(), small.Cr.data());
    guard.zeros = &zeros;
    guard.crop = &crop;
  }
  if (!guard.session) {
    for (std::vector<float>* p : {&small.Y, &small.Cb, &small.Cr}) givePlane(*p);
    small.Y = shrink(ViewOf(crop.Y, w, h), sw, sh);
    small.Cb = shrink(ViewOf(crop.Cb, w, h), sw, sh);
    small.Cr = shrink(ViewOf(crop.Cr, w, h), sw, sh);
  }
}

// The copy of the reduced planes the differences are taken against.
void SaveReduced(Reduced& r) {
  const Crop& small = r.small.crop;
  Crop& saved = r.saved.crop;
  saved.width = r.sw;
  saved.height = r.sh;
  const std::vector<float>* from[3] = {&small.Y, &small.Cb, &small.Cr};
  std::vector<float>* to[3] = {&saved.Y, &saved.Cb, &saved.Cr};
  for (int c = 0; c < 3; ++c) {
    *to[c] = takePlane(from[c]->size());
    std::copy(from[c]->begin(), from[c]->end(), to[c]->begin());
  }
}

// out = plane c of the retouched reduced crop - the same plane saved before the retouch.
void Difference(const Reduced& r, int c, float* out) {
  const std::vector<float>* small[3] = {&r.small.crop.Y, &r.small.crop.Cb, &r.small.crop.Cr};
  const std::vector<float>* saved[3] = {&r.saved.crop.Y, &r.saved.crop.Cb, &r.saved.crop.Cr};
  const float* x = small[c]->data();
  const float* y = saved[c]->data();
  ParallelFor(static_cast<int>(r.Size()), [=](int i) { out[i] = x[i] - y[i]; });
}

// The full-resolution steps on the GPU: the differences, the pores and the reshape field. dY is the guard's zero
// plane, written with the Y differences only once the session has left the guard. True when the crop holds the
// finished face; the session is closed either way.
bool FinishOnGpu(Crop& crop, const Face& face, const Settings& settings, float faceWidth, const Reduced& r,
                 PooledPlane& dY, SessionGuard& guard) {
  const int w = crop.width, h = crop.height;
  const float amount = settings.texture - 1.0f;
  GpuFaceSteps steps;
  if (std::fabs(amount) > kPoreThreshold && r.mask.size() == r.Size()) steps.skin = r.mask.data();
  steps.amount = amount;
  steps.sigma = kPoreSigma * faceWidth;
  // The reshape field is built at full size; without a reshape slider none goes along. The GPU reads its nodes
  // as (x, y) float pairs.
  static_assert(sizeof(Pt) == 2 * sizeof(float), "field nodes are handed over as float pairs");
  std::vector<Pt> field;
  int cols = 0, rows = 0, spacing = 0;
  if (WarpField(w, h, face, settings, field, cols, rows, spacing)) {
    steps.field = reinterpret_cast<const float*>(field.data());
    steps.cols = cols;
    steps.rows = rows;
    steps.spacing = spacing;
  }
  PooledPlane dCb = PooledPlane::Take(r.Size()), dCr = PooledPlane::Take(r.Size());  // written whole below
  GpuFaceSession* session = guard.session;
  guard.session = nullptr;  // GpuFaceFinish frees it whatever its result
  float* d[3] = {dY.data(), dCb.data(), dCr.data()};
  std::vector<float>* full[3] = {&crop.Y, &crop.Cb, &crop.Cr};
  for (int c = 0; c < 3; ++c) {
    Difference(r, c, d[c]);
    steps.diff[c] = d[c];
    steps.out[c] = full[c]->data();
  }
  return GpuFaceFinish(session, steps);
}

// Adds the enlarged differences of the reduced retouch to the crop. Differences, not the retouched reduced planes,
// are enlarged, so full-resolution detail the retouch did not touch survives as it was; rows where the difference
// is zero are not visited at all.
void AddDifferences(Crop& crop, const Reduced& r) {
  const int w = crop.width, h = crop.height;
  std::vector<float>* full[3] = {&crop.Y, &crop.Cb, &crop.Cr};
  PooledPlane d = PooledPlane::Take(r.Size());  // written whole for each plane
  for (int c = 0; c < 3; ++c) {
    Difference(r, c, d.data());
    float* p = full[c]->data();
    ForEnlargedRows(d, r.sw, r.sh, w, h, [=](const float* a, const float* b, float t, int row, int x0, int x1) {
      float* line = p + static_cast<size_t>(row) * w;
      int i = x0;
#if BRIVANA_SSE2
      // The same operations in the same order as the loop below, four pixels at a time.
      const __m128 vt = _mm_set1_ps(t);
      for (; i + 4 <= x1; i += 4) {
        const __m128 va = _mm_loadu_ps(a + i);
        const __m128 e = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + i), va), vt));
        _mm_storeu_ps(line + i, _mm_add_ps(_mm_loadu_ps(line + i), e));
      }
#endif
      for (; i < x1; ++i) line[i] += a[i] + (b[i] - a[i]) * t;
    });
  }
}

// Y + (Y - B) * amount * M at full resolution, B the pore blur of Y and M the enlarged reduced skin mask: above 1
// the fine detail inside the mask is sharpened, below 1 softened.
void AddPores(Crop& crop, const Reduced& r, float amount, float sigma) {
  const int w = crop.width, h = crop.height;
  PooledPlane B = PooledPlane::Take(crop.Y.size());  // the blur writes every value
  blurMany({BlurJob{ViewOf(crop.Y, w, h), ViewOf(B, w, h), sigma}});
  float* Y = crop.Y.data();
  const float* b = B.data();
  ForEnlargedRows(r.mask, r.sw, r.sh, w, h, [=](const float* m0, const float* m1, float t, int row, int x0, int x1) {
    float* y = Y + static_cast<size_t>(row) * w;
    const float* by = b + static_cast<size_t>(row) * w;
    for (int i = x0; i < x1; ++i) y[i] = y[i] + (y[i] - by[i]) * amount * (m0[i] + (m1[i] - m0[i]) * t);
  });
}

// A wide face: the retouch on a copy reduced to kWorkingWidth, brought back as differences, then the pores and the
// reshape at full resolution, on the GPU when a face session opens and on the CPU otherwise.
void RetouchReduced(Crop& crop, const Face& face, const Settings& settings, float faceWidth) {
  const int w = crop.width, h = crop.height;
  const float s = kWorkingWidth / faceWidth;
  Reduced r;
  r.sw = std::max(kMinWorkingSide, static_cast<int>(std::lround(static_cast<float>(w) * s)));
  r.sh = std::max(kMinWorkingSide, static_cast<int>(std::lround(static_cast<float>(h) * s)));
  std::optional<SpeedTimer> timer;
  timer.emplace(kSlotGpuUploadShrink);

  PooledPlane zeros;  // outlives the guard that may read it
  SessionGuard guard;
  ShrinkCrop(crop, r, zeros, guard);
  SaveReduced(r);
  const Face smallFace = ScaledFace(face, static_cast<float>(r.sw) / static_cast<float>(w),
                                    static_cast<float>(r.sh) / static_cast<float>(h));
  // The reduced retouch leaves the pores alone; they are worked on at full resolution below.
  Settings smallSettings = settings;
  smallSettings.texture = 1.0f;

  timer.reset();
  timer.emplace(kSlotSmallRetouch);
  RetouchCore(r.small.crop, smallFace, smallSettings, &r.mask);

  timer.reset();
  if (guard.session) {
    timer.emplace(kSlotGpuFinishDownload);
    if (FinishOnGpu(crop, face, settings, faceWidth, r, zeros, guard)) return;
    timer.reset();
  }
  timer.emplace(kSlotCpuFullRes);
  AddDifferences(crop, r);
  const float amount = settings.texture - 1.0f;
  if (std::fabs(amount) > kPoreThreshold && r.mask.size() == r.Size())
    AddPores(crop, r, amount, kPoreSigma * faceWidth);
  Warp(crop, face, settings);
}

}  // namespace

void RetouchCore(Crop& crop, const Face& face, const Settings& settings, std::vector<float>* maskOut) {
  if (!PlanesFit(crop)) return;
  const int w = crop.width, h = crop.height;
  const FaceGeometry g = MeasureFace(face, settings.foreheadHeight);
  const float fW = g.faceWidth;

  // The geometric region comes first; shine is removed before the skin is sampled, so that highlights do not
  // pull the skin statistics up.
  PooledPlane colorWeight, skinMask;
  SkinStats stats;
  {
    const PooledPlane region(RegionMask(face, g, settings, w, h));
    RemoveShine(crop, region, fW, settings.shineRemoval);
    stats = SampleSkin(crop, region, g);
    SkinColorMask(crop, region, stats, settings.skinColorRange, settings.doubleChin > 0 ? &colorWeight : nullptr,
                  skinMask);
  }
  FeatherSkinMask(ViewOf(skinMask, w, h), fW, settings.maskFeather);

  RemoveSpots(crop, skinMask, fW, settings.spotRemoval);
  SmoothSkin(crop, skinMask, fW, settings.smooth, settings.texture, settings.evenSkinTone);
  BrightenSkin(crop, skinMask, settings.brightenSkin);
  LiftDarkCircles(crop, face, g, stats, settings.darkCircles);
  ColorLips(crop, face, g, settings.lipColor, settings.lips);
  WhitenTeeth(crop, face, g, settings.teethWhitening);
  PaintBlush(crop, g, skinMask, settings.blushColor, settings.blush);
  ContourAndHighlight(crop, face, g, skinMask, settings.contour, settings.highlight);
  ColorBrows(crop, face, g, settings.browColor, settings.brows);
  PaintEyeMakeup(crop, face, g, stats, settings);
  // Gloss comes after the colour and the makeup so that its highlight sits on top of them.
  GlossLips(crop, face, g, settings.lipGloss);
  BrightenEyes(crop, face, g, settings.brightenEyes, settings.whitenEyes);
  TintIrises(crop, face, settings.irisColor, settings.eyeColor);
  ShadeDoubleChin(crop, face, g, colorWeight, settings.doubleChin);
  if (settings.showSkinMask) TintSkinMask(crop, skinMask);
  if (maskOut) {
    givePlane(*maskOut);
    *maskOut = skinMask.Release();
  }
}

void RetouchFace(Crop& crop, const Face& face, const Settings& settings, float resolution) {
  if (face.jaw.size() <= 4 || !PlanesFit(crop)) return;
  const float faceWidth = MeasureFace(face, 0.5f).faceWidth;
  // The floor is in full-resolution pixels: a preview retouches the faces the full render retouches.
  if (!(faceWidth >= kMinFaceWidth * resolution)) return;
  if (kWorkingWidth / faceWidth > kReduceBelow) {
    // At this size the whole retouch runs on the crop itself, and Texture acts inside the smoothing step.
    RetouchCore(crop, face, settings, nullptr);
    Warp(crop, face, settings);
    return;
  }
  RetouchReduced(crop, face, settings, faceWidth);
}

}  // namespace brivana
