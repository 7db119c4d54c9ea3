#include "plugin/retouch/EyeMakeup.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Makeup.h"
#include "plugin/retouch/Paint.h"
#include "plugin/retouch/PointMath.h"
#include "plugin/retouch/StepTools.h"
#include "plugin/services/Parallel.h"

namespace brivana {

using namespace steps;
using Plane = std::vector<float>;

namespace {

// p moved against the face's down axis by d pixels.
Pt Lifted(Pt p, Pt down, float d) { return Sub(p, Mul(down, d)); }

// The liner path: the lid from 30 % of its length on, lifted onto the lash line, then the wing tip out past the
// outer corner.
std::vector<Pt> LinerPath(const std::vector<Pt>& lid, Pt down, Pt dir, float eyeW) {
  std::vector<float> run(lid.size(), 0.0f);
  for (size_t k = 1; k < lid.size(); ++k) run[k] = run[k - 1] + Length(Sub(lid[k], lid[k - 1]));
  const float start = 0.3f * run.back();
  const float lift = 0.015f * eyeW;
  std::vector<Pt> path;
  for (size_t k = 0; k < lid.size(); ++k) {
    if (run[k] < start) continue;
    if (path.empty() && k > 0) {
      // The liner starts exactly at 30 % of the lid, between the last dropped point and this one.
      const Pt back = Sub(lid[k - 1], lid[k]);
      path.push_back(Lifted(Add(lid[k], Mul(back, (run[k] - start) / std::max(0.001f, Length(back)))), down, lift));
    }
    path.push_back(Lifted(lid[k], down, lift));
  }
  path.push_back(Sub(Add(lid.back(), Mul(dir, 0.22f * eyeW)), Mul(down, 0.08f * eyeW)));
  return path;
}

}  // namespace

void PaintEyeMakeup(Crop& crop, const Face& face, const FaceGeometry& g, const SkinStats& stats,
                    const Settings& settings) {
  const bool shadow = settings.eyeshadow > 0, liner = settings.eyeliner > 0, lashes = settings.lashes > 0;
  if (!shadow && !liner && !lashes) return;
  const int w = crop.width, h = crop.height;
  const Pt down = g.down;

  // First the shapes of both eyes, so that the window all three items work in is known.
  struct EyeShapes {
    float eyeW = 1;
    std::vector<Pt> mask;                // the eye grown a little: never covered
    std::vector<std::vector<Pt>> bands;  // shadow bands, the wide half-strength one first
    std::vector<Pt> liner, lashes;       // stroke paths
  };
  std::vector<EyeShapes> eyes;
  float S = 0;  // half eye widths of the eyes made up: about one eye width with both
  float widest = 0;
  const std::pair<const std::vector<Pt>*, const std::vector<Pt>*> sides[] = {{&face.leftEye, &face.leftBrow},
                                                                             {&face.rightEye, &face.rightBrow}};
  for (const auto& [eye, brow] : sides) {
    const std::vector<Pt> lid = UpperLid(*eye, g);
    if (lid.size() < 3) continue;
    EyeShapes e;
    e.eyeW = WidthX(*eye);
    const float eyeW = e.eyeW;
    e.mask = ExpandPolygon(*eye, 0.02f * eyeW);
    S += 0.5f * eyeW;
    widest = std::max(widest, eyeW);
    const Pt dir = Unit(Sub(lid.back(), lid.front()));  // inner to outer corner
    const size_t N = lid.size();
    if (shadow && brow->size() > 2) {
      const float gap = std::max(0.2f * eyeW, Dot(Sub(Mean(*eye), Mean(*brow)), down));
      // Two bands from the lid up towards the brow, each rising more and reaching further out at the outer end:
      // a wide half-strength one and a narrower full-strength one next to the lid.
      for (const float factor : {0.42f, 0.22f}) {
        std::vector<Pt> poly = lid;
        for (size_t i = N; i-- > 0;) {
          const float t = static_cast<float>(i) / static_cast<float>(N - 1);
          poly.push_back(Add(Sub(lid[i], Mul(down, (0.8f + 0.4f * t) * gap * factor)), Mul(dir, 0.12f * eyeW * t)));
        }
        e.bands.push_back(std::move(poly));
      }
    }
    if (liner) e.liner = LinerPath(lid, down, dir, eyeW);
    if (lashes) {
      for (const Pt& p : lid) e.lashes.push_back(Lifted(p, down, 0.05f * eyeW));
    }
    eyes.push_back(std::move(e));
  }
  if (!(S > 0)) return;

  const float shadowSigma = 0.07f * S, lashSigma = 0.015f * S, lumaSigma = 0.03f * S;
  const float linerSigma = std::max(0.5f, 0.006f * S);
  int reach = 0;
  if (shadow) reach = std::max(reach, BlurReach(shadowSigma));
  if (lashes) reach = std::max(reach, BlurReach(lashSigma) + BlurReach(lumaSigma));
  if (liner) reach = std::max(reach, BlurReach(linerSigma));
  std::vector<Pt> all;
  for (const EyeShapes& e : eyes) {
    all.insert(all.end(), e.mask.begin(), e.mask.end());
    for (const std::vector<Pt>& b : e.bands) all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), e.liner.begin(), e.liner.end());
    all.insert(all.end(), e.lashes.begin(), e.lashes.end());
  }
  // The widest stroke reaches 0.08 eye widths from its path.
  const Window win = WindowAround({&all}, 0.08f * widest + static_cast<float>(reach) + 2.0f, w, h);
  if (win.Empty()) return;
  const size_t n = win.Size();

  Plane shadowMask, linerMask, lashMask;
  Plane eyeMask(n, 0.0f);
  if (shadow) shadowMask.assign(n, 0.0f);
  if (liner) linerMask.assign(n, 0.0f);
  if (lashes) lashMask.assign(n, 0.0f);
  // The shadow is the maximum of the bands: the half-strength bands of both eyes are filled first, then the full
  // ones over them.
  for (size_t k = 0; k < 2; ++k) {
    for (const EyeShapes& e : eyes) {
      if (k < e.bands.size()) fillPolygon(shadowMask, win.w, win.h, In(e.bands[k], win), k == 0 ? 0.5f : 1.0f);
    }
  }
  for (const EyeShapes& e : eyes) {
    const float eyeW = e.eyeW;
    fillPolygon(eyeMask, win.w, win.h, In(e.mask, win), 1.0f);
    if (!e.liner.empty()) {
      // Thin at the start, widest (0.05 eye widths) where the wing leaves the lid, thin again at the tip.
      const float u0 = 1.0f - 1.0f / static_cast<float>(e.liner.size());
      const WidthProfile profile = [eyeW, u0](float u) {
        return u < u0 ? eyeW * (0.01f + 0.04f * u / u0) : eyeW * (0.05f - 0.04f * (u - u0) / (1.0f - u0));
      };
      stroke(linerMask, win.w, win.h, In(e.liner, win), profile, 0.05f * eyeW);
    }
    if (!e.lashes.empty()) {
      stroke(
          lashMask, win.w, win.h, In(e.lashes, win), [eyeW](float u) { return eyeW * (0.05f + 0.03f * u); },
          0.08f * eyeW);
    }
  }

  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* em = eyeMask.data();
  // Calls f(window index, crop index) for every pixel of the window.
  auto forWindow = [&](auto f) {
    ParallelRows(win.h, [&](int y) {
      size_t i = static_cast<size_t>(y) * win.w;
      size_t p = win.CropIndex(0, y, w);
      for (int x = 0; x < win.w; ++x, ++i, ++p) f(i, p);
    });
  };
  if (shadow) {
    // The eye itself is cleared before the blur, which then lets the shadow fade softly into the lid line.
    {
      float* sm = shadowMask.data();
      ParallelFor(static_cast<int>(n), [=](int i) { sm[i] *= 1.0f - em[i]; });
    }
    BlurMaskInWindow(shadowMask, win, w, h, shadowSigma);
    const ColorTarget c = TargetOf(settings.eyeshadowColor);
    // Against the face's skin: a colour as light as the skin or lighter brightens by up to 24 %, a dark one darkens
    // by up to 52 %.
    const float ratio = c.Yc / std::max(0.05f, stats.meanY);
    const float gain = ratio < 0.35f ? -0.52f : (std::min(ratio, 1.3f) - 1.0f) * 0.8f;
    const float amount = settings.eyeshadow;
    const float* sb = shadowMask.data();
    forWindow([=](size_t i, size_t p) {
      const float a = sb[i] * amount;
      if (!(a > 0)) return;
      Y[p] *= 1.0f + gain * a;
      Cb[p] += (c.CbT - Cb[p]) * (0.45f * a);
      Cr[p] += (c.CrT - Cr[p]) * (0.45f * a);
    });
  }
  if (lashes) {
    BlurMaskInWindow(lashMask, win, w, h, lashSigma);
    const Plane bY = BlurCropInWindow(crop.Y, w, h, win, lumaSigma);
    const float amount = settings.lashes;
    const float* lb = lashMask.data();
    const float* by = bY.data();
    forWindow([=](size_t i, size_t p) {
      const float a = (1.0f - 0.7f * em[i]) * lb[i] * amount;
      if (!(a > 0)) return;
      // A darker lash line, with the dark detail there deepened.
      Y[p] = (1.0f - 0.15f * a) * (Y[p] + std::min(0.0f, Y[p] - by[i]) * (1.5f * a));
    });
  }
  if (liner) {
    BlurMaskInWindow(linerMask, win, w, h, linerSigma);
    const float amount = settings.eyeliner;
    const float* nb = linerMask.data();
    forWindow([=](size_t i, size_t p) {
      const float a = nb[i] * amount;
      if (!(a > 0)) return;
      // A near-black, neutral line.
      Y[p] += (0.03f - Y[p]) * (0.9f * a);
      Cb[p] *= 1.0f - a;
      Cr[p] *= 1.0f - a;
    });
  }
}

}  // namespace brivana
