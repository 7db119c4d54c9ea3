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

// The shapes of one eye's makeup, in crop pixels.
struct EyeShapes {
  float eyeW = 1;
  std::vector<Pt> mask;                // the eye grown a little: never covered
  std::vector<std::vector<Pt>> bands;  // shadow bands, the wide half-strength one first
  std::vector<Pt> liner, lashes;       // stroke paths
};

// The eyes that get makeup (those whose lid has at least 3 points), with S, the sum of their half widths (about one
// eye width with both), and the widest of them.
struct EyeSet {
  std::vector<EyeShapes> eyes;
  float S = 0;
  float widest = 0;
};

// Which of the three items are on.
struct Items {
  bool shadow = false, liner = false, lashes = false;
};

// Two bands from the lid up towards the brow, each rising more and reaching further out at the outer end: a wide
// half-strength one and a narrower full-strength one next to the lid.
std::vector<std::vector<Pt>> ShadowBands(const std::vector<Pt>& lid, const std::vector<Pt>& eye,
                                         const std::vector<Pt>& brow, Pt down, Pt dir, float eyeW) {
  std::vector<std::vector<Pt>> bands;
  const size_t N = lid.size();
  const float gap = std::max(0.2f * eyeW, Dot(Sub(Mean(eye), Mean(brow)), down));
  for (const float factor : {0.42f, 0.22f}) {
    std::vector<Pt> poly = lid;
    for (size_t i = N; i-- > 0;) {
      const float t = static_cast<float>(i) / static_cast<float>(N - 1);
      poly.push_back(Add(Sub(lid[i], Mul(down, (0.8f + 0.4f * t) * gap * factor)), Mul(dir, 0.12f * eyeW * t)));
    }
    bands.push_back(std::move(poly));
  }
  return bands;
}

EyeSet ShapeEyes(const Face& face, const FaceGeometry& g, Items on) {
  EyeSet set;
  const Pt down = g.down;
  const std::pair<const std::vector<Pt>*, const std::vector<Pt>*> sides[] = {{&face.leftEye, &face.leftBrow},
                                                                             {&face.rightEye, &face.rightBrow}};
  for (const auto& [eye, brow] : sides) {
    const std::vector<Pt> lid = UpperLid(*eye, g);
    if (lid.size() < 3) continue;
    EyeShapes e;
    e.eyeW = WidthX(*eye);
    const float eyeW = e.eyeW;
    e.mask = ExpandPolygon(*eye, 0.02f * eyeW);
    set.S += 0.5f * eyeW;
    set.widest = std::max(set.widest, eyeW);
    const Pt dir = Unit(Sub(lid.back(), lid.front()));  // inner to outer corner
    if (on.shadow && brow->size() > 2) e.bands = ShadowBands(lid, *eye, *brow, down, dir, eyeW);
    if (on.liner) e.liner = LinerPath(lid, down, dir, eyeW);
    if (on.lashes) {
      for (const Pt& p : lid) e.lashes.push_back(Lifted(p, down, 0.05f * eyeW));
    }
    set.eyes.push_back(std::move(e));
  }
  return set;
}

// The blur sigmas of the three items, from S.
struct Sigmas {
  float shadow, lash, luma, liner;
};

Sigmas SigmasOf(float S) { return {0.07f * S, 0.015f * S, 0.03f * S, std::max(0.5f, 0.006f * S)}; }

// The window all three items work in: every shape, grown by the widest stroke (0.08 eye widths from its path) and
// the reach of the blurs.
Window MakeupWindow(const EyeSet& set, Items on, const Sigmas& sg, int w, int h) {
  int reach = 0;
  if (on.shadow) reach = std::max(reach, BlurReach(sg.shadow));
  if (on.lashes) reach = std::max(reach, BlurReach(sg.lash) + BlurReach(sg.luma));
  if (on.liner) reach = std::max(reach, BlurReach(sg.liner));
  std::vector<Pt> all;
  for (const EyeShapes& e : set.eyes) {
    all.insert(all.end(), e.mask.begin(), e.mask.end());
    for (const std::vector<Pt>& b : e.bands) all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), e.liner.begin(), e.liner.end());
    all.insert(all.end(), e.lashes.begin(), e.lashes.end());
  }
  return WindowAround({&all}, 0.08f * set.widest + static_cast<float>(reach) + 2.0f, w, h);
}

// The masks of both eyes in the window, unblurred.
struct Masks {
  Plane eye, shadow, liner, lash;
};

Masks PaintMasks(const EyeSet& set, Items on, const Window& win) {
  const size_t n = win.Size();
  Masks m;
  m.eye.assign(n, 0.0f);
  if (on.shadow) m.shadow.assign(n, 0.0f);
  if (on.liner) m.liner.assign(n, 0.0f);
  if (on.lashes) m.lash.assign(n, 0.0f);
  // The shadow is the maximum of the bands: the half-strength bands of both eyes are filled first, then the full
  // ones over them.
  for (size_t k = 0; k < 2; ++k) {
    for (const EyeShapes& e : set.eyes) {
      if (k < e.bands.size()) fillPolygon(ViewOf(m.shadow, win), In(e.bands[k], win), k == 0 ? 0.5f : 1.0f);
    }
  }
  for (const EyeShapes& e : set.eyes) {
    const float eyeW = e.eyeW;
    fillPolygon(ViewOf(m.eye, win), In(e.mask, win), 1.0f);
    if (!e.liner.empty()) {
      // Thin at the start, widest (0.05 eye widths) where the wing leaves the lid, thin again at the tip.
      const float u0 = 1.0f - 1.0f / static_cast<float>(e.liner.size());
      const WidthProfile profile = [eyeW, u0](float u) {
        return u < u0 ? eyeW * (0.01f + 0.04f * u / u0) : eyeW * (0.05f - 0.04f * (u - u0) / (1.0f - u0));
      };
      stroke(ViewOf(m.liner, win), In(e.liner, win), profile, 0.05f * eyeW);
    }
    if (!e.lashes.empty()) {
      stroke(
          ViewOf(m.lash, win), In(e.lashes, win), [eyeW](float u) { return eyeW * (0.05f + 0.03f * u); }, 0.08f * eyeW);
    }
  }
  return m;
}

void ApplyShadow(Crop& crop, Masks& m, const Window& win, float sigma, const SkinStats& stats,
                 const Settings& settings) {
  const int w = crop.width, h = crop.height;
  // The eye itself is cleared before the blur, which then lets the shadow fade softly into the lid line.
  {
    float* sm = m.shadow.data();
    const float* em = m.eye.data();
    ParallelFor(static_cast<int>(win.Size()), [=](int i) { sm[i] *= 1.0f - em[i]; });
  }
  BlurMaskInWindow(ViewOf(m.shadow, win), win, w, h, sigma);
  const ColorTarget c = TargetOf(settings.eyeshadowColor);
  // Against the face's skin: a colour as light as the skin or lighter brightens by up to 24 %, a dark one darkens
  // by up to 52 %.
  const float ratio = c.Yc / std::max(0.05f, stats.meanY);
  const float gain = ratio < 0.35f ? -0.52f : (std::min(ratio, 1.3f) - 1.0f) * 0.8f;
  const float amount = settings.eyeshadow;
  const float* sb = m.shadow.data();
  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  ForWindow(win, w, [=](size_t i, size_t p) {
    const float a = sb[i] * amount;
    if (!(a > 0)) return;
    Y[p] *= 1.0f + gain * a;
    Cb[p] += (c.CbT - Cb[p]) * (0.45f * a);
    Cr[p] += (c.CrT - Cr[p]) * (0.45f * a);
  });
}

void ApplyLashes(Crop& crop, Masks& m, const Window& win, const Sigmas& sg, float amount) {
  const int w = crop.width, h = crop.height;
  BlurMaskInWindow(ViewOf(m.lash, win), win, w, h, sg.lash);
  const PooledPlane bY = BlurCropInWindow(ViewOf(crop.Y, w, h), win, sg.luma);
  const float* lb = m.lash.data();
  const float* by = bY.data();
  const float* em = m.eye.data();
  float* Y = crop.Y.data();
  ForWindow(win, w, [=](size_t i, size_t p) {
    const float a = (1.0f - 0.7f * em[i]) * lb[i] * amount;
    if (!(a > 0)) return;
    // A darker lash line, with the dark detail there deepened.
    Y[p] = (1.0f - 0.15f * a) * (Y[p] + std::min(0.0f, Y[p] - by[i]) * (1.5f * a));
  });
}

void ApplyLiner(Crop& crop, Masks& m, const Window& win, float sigma, float amount) {
  const int w = crop.width, h = crop.height;
  BlurMaskInWindow(ViewOf(m.liner, win), win, w, h, sigma);
  const float* nb = m.liner.data();
  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  ForWindow(win, w, [=](size_t i, size_t p) {
    const float a = nb[i] * amount;
    if (!(a > 0)) return;
    // A near-black, neutral line.
    Y[p] += (0.03f - Y[p]) * (0.9f * a);
    Cb[p] *= 1.0f - a;
    Cr[p] *= 1.0f - a;
  });
}

}  // namespace

void PaintEyeMakeup(Crop& crop, const Face& face, const FaceGeometry& g, const SkinStats& stats,
                    const Settings& settings) {
  Items on;
  on.shadow = settings.eyeshadow > 0;
  on.liner = settings.eyeliner > 0;
  on.lashes = settings.lashes > 0;
  if (!on.shadow && !on.liner && !on.lashes) return;
  // First the shapes of both eyes, so that the window all three items work in is known.
  const EyeSet set = ShapeEyes(face, g, on);
  if (!(set.S > 0)) return;
  const Sigmas sg = SigmasOf(set.S);
  const Window win = MakeupWindow(set, on, sg, crop.width, crop.height);
  if (win.Empty()) return;
  Masks m = PaintMasks(set, on, win);
  if (on.shadow) ApplyShadow(crop, m, win, sg.shadow, stats, settings);
  if (on.lashes) ApplyLashes(crop, m, win, sg, settings.lashes);
  if (on.liner) ApplyLiner(crop, m, win, sg.liner, settings.eyeliner);
}

}  // namespace brivana
