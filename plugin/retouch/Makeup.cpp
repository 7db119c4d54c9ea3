#include "plugin/retouch/Makeup.h"

#include <algorithm>
#include <cmath>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Paint.h"
#include "plugin/retouch/PointMath.h"
#include "plugin/retouch/StepTools.h"
#include "plugin/services/Parallel.h"

namespace brivana {

using namespace steps;
using Plane = std::vector<float>;

void stroke(PlaneView plane, const std::vector<Pt>& path, const WidthProfile& profile, float margin) {
  const int width = plane.width, height = plane.height;
  if (path.size() < 2 || width <= 0 || height <= 0) return;
  const size_t last = path.size() - 1;
  std::vector<float> cum(path.size(), 0.0f);
  float minX = path[0].x, maxX = path[0].x, minY = path[0].y, maxY = path[0].y;
  for (size_t k = 1; k < path.size(); ++k) {
    cum[k] = cum[k - 1] + Length(Sub(path[k], path[k - 1]));
    minX = std::min(minX, path[k].x);
    maxX = std::max(maxX, path[k].x);
    minY = std::min(minY, path[k].y);
    maxY = std::max(maxY, path[k].y);
  }
  const float total = std::max(0.001f, cum[last]);
  const int y0 = std::max(0, IndexClamped(minY - margin, height));
  const int y1 = std::min(height - 1, IndexClamped(maxY + margin, height));
  const int x0 = std::max(0, IndexClamped(minX - margin, width));
  const int x1 = std::min(width - 1, IndexClamped(maxX + margin, width));
  if (y0 > y1 || x0 > x1) return;
  ParallelRows(y1 - y0 + 1, [&](int k) {
    const int y = y0 + k;
    const float py = static_cast<float>(y) + 0.5f;
    float* row = plane.Row(y);
    for (int x = x0; x <= x1; ++x) {
      const Pt P = {static_cast<float>(x) + 0.5f, py};
      // The nearest segment; a later one wins only when strictly nearer.
      float best = INFINITY, bestU = 0;
      for (size_t s = 1; s <= last; ++s) {
        const Pt A = path[s - 1], AB = Sub(path[s], A);
        const float t = Clamp01(Dot(Sub(P, A), AB) / std::max(1e-6f, Dot(AB, AB)));
        const float dist = Length(Sub(P, Add(A, Mul(AB, t))));
        if (dist < best) {
          best = dist;
          bestU = (cum[s - 1] + t * (cum[s] - cum[s - 1])) / total;
        }
      }
      const float w = profile(bestU);
      const float value = 1.0f - Smoothstep((best - 0.5f * w) / (w - 0.5f * w));
      row[x] = std::max(row[x], value);
    }
  });
}

void PaintBlush(Crop& crop, const FaceGeometry& g, const std::vector<float>& skinMask, const float (&blushColor)[3],
                float amount) {
  if (!(amount > 0)) return;
  const int w = crop.width, h = crop.height;
  const float fW = g.faceWidth;
  const float rx = 0.13f * fW, ry = 0.104f * fW;
  const std::vector<Pt> cheeks = {g.leftCheek, g.rightCheek};
  const Window win = WindowAround({&cheeks}, std::max(rx, ry) + 1.0f, w, h);
  if (win.Empty()) return;
  Plane B(win.Size(), 0.0f);  // the ellipses are soft already; no blur
  stampEllipse(ViewOf(B, win), In(g.leftCheek, win), g.across, rx, ry);
  stampEllipse(ViewOf(B, win), In(g.rightCheek, win), g.across, rx, ry);
  const ColorTarget c = TargetOf(blushColor);
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* b = B.data();
  const float* m = skinMask.data();
  ParallelRows(win.h, [&](int y) {
    for (int x = 0; x < win.w; ++x) {
      const size_t i = static_cast<size_t>(y) * win.w + x, p = win.CropIndex(x, y, w);
      const float a = std::min(1.0f, 1.5f * m[p]) * b[i] * amount * 0.6f;
      if (!(a > 0)) continue;
      Cb[p] += (c.CbT - Cb[p]) * a;
      Cr[p] += (c.CrT - Cr[p]) * a;
    }
  });
}

namespace {

// The points the contour and highlight strokes run between, in crop pixels.
struct ContourPoints {
  Pt cMax, cMin;  // mouth corners along the face's cross axis, the chin when there are no lips
  Pt eyeMid;
  bool nose = false;  // without nose points the nose strokes are left out rather than drawn to the crop's corner
  Pt tip, nMax, nMin;
};

ContourPoints ContourPointsOf(const Face& face, const FaceGeometry& g) {
  ContourPoints c;
  const Pt down = g.down, across = g.across;
  c.cMax = c.cMin = g.chin;
  if (!face.outerLips.empty()) {
    c.cMax = c.cMin = face.outerLips.front();
    for (const Pt& p : face.outerLips) {
      if (Dot(p, across) > Dot(c.cMax, across)) c.cMax = p;
      if (Dot(p, across) < Dot(c.cMin, across)) c.cMin = p;
    }
  }
  c.eyeMid = Mul(Add(g.leftEyeCenter, g.rightEyeCenter), 0.5f);
  c.nose = !face.nose.empty();
  const Pt nc = Mean(face.nose);
  c.tip = c.nMax = c.nMin = nc;
  for (const Pt& p : face.nose) {
    if (Dot(p, down) > Dot(c.tip, down)) c.tip = p;
    if (Dot(p, across) > Dot(c.nMax, across)) c.nMax = p;
    if (Dot(p, across) < Dot(c.nMin, across)) c.nMin = p;
  }
  return c;
}

// The contour strokes into C (zero): the cheek hollows, the sides of the nose and the jaw line.
void PaintContour(PlaneView C, const Face& face, const FaceGeometry& g, const ContourPoints& pts) {
  const float fW = g.faceWidth, fH = g.faceHeight;
  const Pt down = g.down, across = g.across;
  const WidthProfile cheekHollow = [fW](float u) { return fW * (0.07f - 0.04f * u); };
  const WidthProfile noseSide = [fW](float) { return 0.02f * fW; };
  for (float s : {-1.0f, 1.0f}) {
    // The cheek hollow runs from the jaw point at half the face height on this side towards the mouth corner,
    // thick at the ear, thinner towards the mouth.
    Pt J = g.chin;
    float best = INFINITY;
    for (const Pt& p : face.jaw) {
      if ((Dot(Sub(p, pts.eyeMid), across) > 0) != (s > 0)) continue;
      const float d = std::fabs(Dot(Sub(p, g.browCenter), down) / fH - 0.5f);
      if (d < best) {
        best = d;
        J = p;
      }
    }
    const Pt M = s > 0 ? pts.cMax : pts.cMin;
    const Pt P0 = Add(J, Mul(Unit(Sub(M, J)), 0.03f * fW));
    const Pt P1 = Add(P0, Mul(Sub(M, P0), 0.45f));
    stroke(C, {P0, P1}, cheekHollow, 0.07f * fW);
    if (pts.nose) {
      const Pt Q0 = Add(Add(g.browCenter, Mul(down, 0.12f * fH)), Mul(across, 0.05f * fW * s));
      const Pt Q1 = Sub(s > 0 ? pts.nMax : pts.nMin, Mul(down, 0.04f * fW));
      stroke(C, {Q0, Q1}, noseSide, 0.02f * fW);
    }
  }
  // The jaw line: the lower jaw points, pulled a little inwards.
  const Pt jc = Mean(face.jaw);
  std::vector<Pt> jawLine;
  for (const Pt& p : face.jaw) {
    if (Dot(Sub(p, g.browCenter), down) > 0.62f * fH) jawLine.push_back(Add(p, Mul(Unit(Sub(jc, p)), 0.025f * fW)));
  }
  if (jawLine.size() >= 2)
    stroke(
        C, jawLine, [fW](float) { return 0.045f * fW; }, 0.045f * fW);
}

// The highlight shapes into H (zero): the cheekbones, the bridge of the nose, the forehead and the chin.
void PaintHighlight(PlaneView H, const FaceGeometry& g, const ContourPoints& pts) {
  const float fW = g.faceWidth, fH = g.faceHeight;
  const Pt down = g.down, across = g.across;
  for (const Pt& K : {g.leftCheek, g.rightCheek}) {
    // The cheekbone: a thin ellipse above the cheek point, tilted up and outwards.
    const Pt u = Unit(Sub(K, pts.eyeMid));
    const Pt axis = Unit(Sub(u, Mul(down, 0.35f)));
    stampEllipse(H, Add(Sub(K, Mul(down, 0.08f * fW)), Mul(u, 0.03f * fW)), axis, 0.11f * fW, 0.035f * fW);
  }
  if (pts.nose) {
    stroke(
        H, {Add(g.browCenter, Mul(down, 0.12f * fH)), Sub(pts.tip, Mul(down, 0.07f * fW))},
        [fW](float) { return 0.017f * fW; }, 0.017f * fW);
  }
  stampEllipse(H, Sub(g.browCenter, Mul(down, 0.22f * fH)), across, 0.1f * fW, 0.06f * fW);
  stampEllipse(H, Sub(g.chin, Mul(down, 0.06f * fH)), across, 0.05f * fW, 0.035f * fW);
}

}  // namespace

void ContourAndHighlight(Crop& crop, const Face& face, const FaceGeometry& g, const std::vector<float>& skinMask,
                         float contour, float highlight) {
  const bool doContour = contour > 0, doHighlight = highlight > 0;
  if (!doContour && !doHighlight) return;
  const int w = crop.width, h = crop.height, n = w * h;
  const float fW = g.faceWidth;
  const ContourPoints pts = ContourPointsOf(face, g);
  PooledPlane C, H;  // spare planes: fresh ones cost more in page faults
  std::vector<BlurJob> jobs;
  if (doContour) {
    C = PooledPlane::Zeroed(static_cast<size_t>(n));
    PaintContour(ViewOf(C, w, h), face, g, pts);
    jobs.push_back({ViewOf(C, w, h), ViewOf(C, w, h), 0.03f * fW});
  }
  if (doHighlight) {
    H = PooledPlane::Zeroed(static_cast<size_t>(n));
    PaintHighlight(ViewOf(H, w, h), g, pts);
    jobs.push_back({ViewOf(H, w, h), ViewOf(H, w, h), 0.02f * fW});
  }
  blurMany(jobs);

  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* m = skinMask.data();
  if (doContour) {
    const float* cb = C.data();
    ParallelFor(n, [=](int i) {
      const float c = cb[i] * std::min(1.0f, 1.4f * m[i]) * contour;
      if (!(c > 0)) return;
      Y[i] *= 1.0f - 0.3f * c;
      Cb[i] *= 1.0f - 0.1f * c;
      Cr[i] *= 1.0f - 0.05f * c;
    });
  }
  if (doHighlight) {
    const float* hb = H.data();
    ParallelFor(n, [=](int i) {
      const float k = hb[i] * std::min(1.0f, 1.4f * m[i]) * highlight;
      if (!(k > 0)) return;
      Y[i] += (1.0f - Y[i]) * (0.22f * k);
      Cb[i] *= 1.0f - 0.1f * k;
      Cr[i] *= 1.0f - 0.1f * k;
    });
  }
}

void ColorBrows(Crop& crop, const Face& face, const FaceGeometry& g, const float (&browColor)[3], float amount) {
  if (!(amount > 0)) return;
  const int w = crop.width, h = crop.height;
  const float fW = g.faceWidth;
  const float maskSigma = 0.005f * fW, lumaSigma = 0.004f * fW;
  const std::vector<Pt> left = ExpandPolygon(face.leftBrow, 0.006f * fW);
  const std::vector<Pt> right = ExpandPolygon(face.rightBrow, 0.006f * fW);
  const Window win =
      WindowAround({&left, &right}, static_cast<float>(BlurReach(maskSigma) + BlurReach(lumaSigma) + 1), w, h);
  if (win.Empty()) return;
  Plane B(win.Size(), 0.0f);
  fillPolygon(ViewOf(B, win), In(left, win), 1.0f);
  fillPolygon(ViewOf(B, win), In(right, win), 1.0f);
  BlurMaskInWindow(ViewOf(B, win), win, w, h, maskSigma);
  const PooledPlane bY = BlurCropInWindow(ViewOf(crop.Y, w, h), win, lumaSigma);
  const ColorTarget c = TargetOf(browColor);

  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* bb = B.data();
  const float* by = bY.data();
  ParallelRows(win.h, [&](int y) {
    for (int x = 0; x < win.w; ++x) {
      const size_t i = static_cast<size_t>(y) * win.w + x, p = win.CropIndex(x, y, w);
      const float t = bb[i] * amount;
      if (!(t > 0)) continue;
      // Darkening towards a darker colour goes most of the way; lightening stays subtle.
      const float k = c.Yc < Y[p] ? 0.65f : 0.2f;
      Y[p] = Y[p] + (c.Yc - Y[p]) * k * t + (Y[p] - by[i]) * (0.5f * t);
      Cb[p] += (c.CbT - Cb[p]) * (0.5f * t);
      Cr[p] += (c.CrT - Cr[p]) * (0.5f * t);
    }
  });
}

}  // namespace brivana
