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

using namespace pm;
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

// dst = max(dst, src) per pixel.
void MaxInto(Plane& dst, const Plane& src) {
  float* d = dst.data();
  const float* s = src.data();
  ParallelFor(static_cast<int>(dst.size()), [=](int i) { d[i] = std::max(d[i], s[i]); });
}

}  // namespace

void PaintEyeMakeup(Crop& crop, const Face& face, const FaceGeometry& g, const SkinStats& stats,
                    const Settings& settings) {
  const bool shadow = settings.eyeshadow > 0, liner = settings.eyeliner > 0, lashes = settings.lashes > 0;
  if (!shadow && !liner && !lashes) return;
  const int w = crop.width, h = crop.height, n = w * h;
  const Pt down = g.down;

  Plane shadowMask, linerMask, lashMask, band;
  Plane eyeMask(static_cast<size_t>(n), 0.0f);
  if (shadow) shadowMask.assign(static_cast<size_t>(n), 0.0f);
  if (liner) linerMask.assign(static_cast<size_t>(n), 0.0f);
  if (lashes) lashMask.assign(static_cast<size_t>(n), 0.0f);
  float S = 0;  // half eye widths of the eyes made up: about one eye width with both

  const std::pair<const std::vector<Pt>*, const std::vector<Pt>*> sides[] = {{&face.leftEye, &face.leftBrow},
                                                                            {&face.rightEye, &face.rightBrow}};
  for (const auto& [eye, brow] : sides) {
    const std::vector<Pt> lid = UpperLid(*eye, g);
    if (lid.size() < 3) continue;
    const float eyeW = WidthX(*eye);
    fillPolygon(eyeMask, w, h, ExpandPolygon(*eye, 0.02f * eyeW), 1.0f);
    S += 0.5f * eyeW;
    const Pt dir = Unit(Sub(lid.back(), lid.front()));  // inner to outer corner
    const size_t N = lid.size();

    if (shadow && brow->size() > 2) {
      const float gap = std::max(0.2f * eyeW, Dot(Sub(Mean(*eye), Mean(*brow)), down));
      // Two bands from the lid up towards the brow, each rising more and reaching further out at the outer end:
      // a wide half-strength one and a narrower full-strength one next to the lid.
      const float bands[2][2] = {{0.42f, 0.5f}, {0.22f, 1.0f}};
      for (const auto& [factor, value] : bands) {
        std::vector<Pt> poly = lid;
        for (size_t i = N; i-- > 0;) {
          const float t = static_cast<float>(i) / static_cast<float>(N - 1);
          poly.push_back(Add(Sub(lid[i], Mul(down, (0.8f + 0.4f * t) * gap * factor)), Mul(dir, 0.12f * eyeW * t)));
        }
        band.assign(static_cast<size_t>(n), 0.0f);
        fillPolygon(band, w, h, poly, value);
        MaxInto(shadowMask, band);
      }
    }
    if (liner) {
      const std::vector<Pt> path = LinerPath(lid, down, dir, eyeW);
      // Thin at the start, widest (0.05 eye widths) where the wing leaves the lid, thin again at the tip.
      const float u0 = 1.0f - 1.0f / static_cast<float>(path.size());
      const WidthProfile profile = [eyeW, u0](float u) {
        return u < u0 ? eyeW * (0.01f + 0.04f * u / u0) : eyeW * (0.05f - 0.04f * (u - u0) / (1.0f - u0));
      };
      stroke(linerMask, w, h, path, profile, 0.05f * eyeW);
    }
    if (lashes) {
      std::vector<Pt> path;
      for (const Pt& p : lid) path.push_back(Lifted(p, down, 0.05f * eyeW));
      stroke(lashMask, w, h, path, [eyeW](float u) { return eyeW * (0.05f + 0.03f * u); }, 0.08f * eyeW);
    }
  }
  if (!(S > 0)) return;

  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* em = eyeMask.data();
  if (shadow) {
    // The eye itself is cleared before the blur, which then lets the shadow fade softly into the lid line.
    {
      float* sm = shadowMask.data();
      ParallelFor(n, [=](int i) { sm[i] *= 1.0f - em[i]; });
    }
    blurMany({{&shadowMask, &shadowMask, 0.07f * S}}, w, h);
    const ColorTarget c = TargetOf(settings.eyeshadowColor);
    // Against the face's skin: a colour as light as the skin or lighter brightens by up to 24 %, a dark one darkens
    // by up to 52 %.
    const float ratio = c.Yc / std::max(0.05f, stats.meanY);
    const float gain = ratio < 0.35f ? -0.52f : (std::min(ratio, 1.3f) - 1.0f) * 0.8f;
    const float amount = settings.eyeshadow;
    const float* sb = shadowMask.data();
    ParallelFor(n, [=](int i) {
      const float a = sb[i] * amount;
      if (!(a > 0)) return;
      Y[i] *= 1.0f + gain * a;
      Cb[i] += (c.CbT - Cb[i]) * (0.45f * a);
      Cr[i] += (c.CrT - Cr[i]) * (0.45f * a);
    });
  }
  if (lashes) {
    Plane bY;
    blurMany({{&lashMask, &lashMask, 0.015f * S}, {&crop.Y, &bY, 0.03f * S}}, w, h);
    const float amount = settings.lashes;
    const float* lb = lashMask.data();
    const float* by = bY.data();
    ParallelFor(n, [=](int i) {
      const float a = (1.0f - 0.7f * em[i]) * lb[i] * amount;
      if (!(a > 0)) return;
      // A darker lash line, with the dark detail there deepened.
      Y[i] = (1.0f - 0.15f * a) * (Y[i] + std::min(0.0f, Y[i] - by[i]) * (1.5f * a));
    });
  }
  if (liner) {
    blurMany({{&linerMask, &linerMask, std::max(0.5f, 0.006f * S)}}, w, h);
    const float amount = settings.eyeliner;
    const float* nb = linerMask.data();
    ParallelFor(n, [=](int i) {
      const float a = nb[i] * amount;
      if (!(a > 0)) return;
      // A near-black, neutral line.
      Y[i] += (0.03f - Y[i]) * (0.9f * a);
      Cb[i] *= 1.0f - a;
      Cr[i] *= 1.0f - a;
    });
  }
}

}  // namespace brivana
