#include "plugin/retouch/EyesMouth.h"

#include <algorithm>
#include <cmath>

#include "plugin/retouch/Paint.h"
#include "plugin/retouch/PointMath.h"
#include "plugin/retouch/StepTools.h"
#include "plugin/services/Parallel.h"

namespace brivana {

namespace {

using namespace steps;
using Plane = std::vector<float>;

// The lips without the open mouth, in the window: the outer outline filled with 1, the inner one painted back to 0,
// which is fill(outer) * (1 - fill(inner)) for masks of 0 and 1.
Plane LipMask(const Face& face, const Window& win) {
  Plane m(win.Size(), 0.0f);
  fillPolygon(ViewOf(m, win), In(face.outerLips, win), 1.0f);
  fillPolygon(ViewOf(m, win), In(face.innerLips, win), 0.0f);
  return m;
}

}  // namespace

void ColorLips(Crop& crop, const Face& face, const FaceGeometry& g, const float (&lipColor)[3], float amount) {
  if (!(amount > 0) || face.outerLips.size() <= 3) return;
  const int w = crop.width, h = crop.height;
  const float sigma = 0.006f * g.faceWidth;
  const Window win = WindowAround({&face.outerLips}, static_cast<float>(BlurReach(sigma) + 1), w, h);
  if (win.Empty()) return;
  Plane MB = LipMask(face, win);
  BlurMaskInWindow(ViewOf(MB, win), win, w, h, sigma);
  const ColorTarget c = TargetOf(lipColor);
  // The luma moves only a third of the way to the chosen colour's, so that the lips keep their shading.
  const float lipY = MeanWhereInWindow(ViewOf(crop.Y, w, h), MB, win, 0.5f, c.Yc);
  const float dY = 0.35f * (c.Yc - lipY);
  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* mb = MB.data();
  ForWindow(win, w, [=](size_t i, size_t p) {
    const float k = mb[i] * amount;
    if (!(k > 0)) return;
    Cb[p] += (c.CbT - Cb[p]) * k;
    Cr[p] += (c.CrT - Cr[p]) * k;
    Y[p] += k * dY;
  });
}

void WhitenTeeth(Crop& crop, const Face& face, const FaceGeometry& g, float amount) {
  if (!(amount > 0) || face.innerLips.size() <= 3) return;
  const int w = crop.width, h = crop.height;
  const float sigma = 0.004f * g.faceWidth;
  const Window win = WindowAround({&face.innerLips}, static_cast<float>(BlurReach(sigma) + 1), w, h);
  if (win.Empty()) return;
  Plane T(win.Size(), 0.0f);
  fillPolygon(ViewOf(T, win), In(face.innerLips, win), 1.0f);
  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  {
    // Teeth are bright (from luma 0.4, fully from 0.55) and nearly neutral (chroma below 0.14, fully below 0.08);
    // tongue, gums and the dark of the mouth are left alone.
    float* t = T.data();
    ForWindow(win, w, [=](size_t i, size_t p) {
      if (t[i] == 0.0f) return;
      t[i] *= Clamp01((Y[p] - 0.4f) / 0.15f) * Clamp01((0.14f - std::sqrt(Cb[p] * Cb[p] + Cr[p] * Cr[p])) / 0.06f);
    });
  }
  BlurMaskInWindow(ViewOf(T, win), win, w, h, sigma);
  const float* tb = T.data();
  ForWindow(win, w, [=](size_t i, size_t p) {
    const float t = tb[i] * amount;
    if (!(t > 0)) return;
    Cb[p] -= std::min(Cb[p], 0.0f) * t;  // yellow is negative Cb; a bluish tint stays
    Cr[p] *= 1.0f - 0.5f * t;
    Y[p] = std::min(1.0f, Y[p] + 0.08f * t);
  });
}

void GlossLips(Crop& crop, const Face& face, const FaceGeometry& g, float amount) {
  if (!(amount > 0) || face.outerLips.size() <= 3) return;
  const int w = crop.width, h = crop.height;
  const float fW = g.faceWidth;
  const float maskSigma = 0.004f * fW, lumaSigma = 0.003f * fW;
  // The luma blur is needed wherever the blurred lip mask is above 0, so the window reaches one luma blur further.
  const Window win =
      WindowAround({&face.outerLips}, static_cast<float>(BlurReach(maskSigma) + BlurReach(lumaSigma) + 1), w, h);
  if (win.Empty()) return;
  Plane MB = LipMask(face, win);
  BlurMaskInWindow(ViewOf(MB, win), win, w, h, maskSigma);
  const float lipY = MeanWhereInWindow(ViewOf(crop.Y, w, h), MB, win, 0.5f, 0.4f);

  // A flat highlight on the lower lip, sized by the lips' height and width.
  const Pt c = Mean(face.outerLips);
  const float hgt = Extent(face.outerLips, c, g.down);
  const float wdt = Extent(face.outerLips, c, g.across);
  Plane G(win.Size(), 0.0f);
  stampEllipse(ViewOf(G, win), In(Add(c, Mul(g.down, 0.22f * hgt)), win), g.across, 0.2f * wdt, 0.07f * wdt);
  const PooledPlane bY = BlurCropInWindow(ViewOf(crop.Y, w, h), win, lumaSigma);

  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* mb = MB.data();
  const float* gl = G.data();
  const float* by = bY.data();
  const float span = (lipY + 0.1f) - lipY;
  ForWindow(win, w, [=](size_t i, size_t p) {
    const float a = mb[i] * amount;
    if (!(a > 0)) return;
    const float s = Smoothstep((by[i] - lipY) / span);  // the parts of the lips brighter than their mean
    Y[p] += (0.28f * s + 0.14f * gl[i]) * (1.0f - Y[p]) * a;
    Cb[p] *= 1.0f + 0.15f * a;
    Cr[p] *= 1.0f + 0.15f * a;
  });
}

void BrightenEyes(Crop& crop, const Face& face, const FaceGeometry& g, float brighten, float whiten) {
  if (!(brighten > 0 || whiten > 0)) return;
  if (face.leftEye.size() <= 3 || face.rightEye.size() <= 3) return;
  const int w = crop.width, h = crop.height;
  const float sigma = 0.004f * g.faceWidth;
  const std::vector<Pt> left = ExpandPolygon(face.leftEye, 0.004f * g.faceWidth);
  const std::vector<Pt> right = ExpandPolygon(face.rightEye, 0.004f * g.faceWidth);
  const Window win = WindowAround({&left, &right}, static_cast<float>(2 * BlurReach(sigma) + 1), w, h);
  if (win.Empty()) return;
  Plane EB(win.Size(), 0.0f);
  fillPolygon(ViewOf(EB, win), In(left, win), 1.0f);
  fillPolygon(ViewOf(EB, win), In(right, win), 1.0f);
  BlurMaskInWindow(ViewOf(EB, win), win, w, h, sigma);
  const float eyeY = MeanWhereInWindow(ViewOf(crop.Y, w, h), EB, win, 0.5f, 0.5f);
  const PooledPlane bY = BlurCropInWindow(ViewOf(crop.Y, w, h), win, sigma);

  float* Y = crop.Y.data();
  float* Cb = crop.Cb.data();
  float* Cr = crop.Cr.data();
  const float* eb = EB.data();
  const float* by = bY.data();
  ForWindow(win, w, [=](size_t i, size_t p) {
    const float m = eb[i];
    if (!(m > 0)) return;
    const float a = m * brighten;
    Y[p] = Y[p] + (Y[p] - by[i]) * (1.2f * a) + (1.0f - Y[p]) * (0.07f * a);
    // The whites are the parts brighter than the eye's mean, judged on the brightened luma.
    const float wt = Clamp01((Y[p] - eyeY) / 0.08f + 0.5f) * m * whiten;
    Cr[p] *= 1.0f - 0.75f * wt;
    Cb[p] *= 1.0f - 0.5f * wt;
    Y[p] += (1.0f - Y[p]) * (0.08f * wt);
  });
}

void TintIrises(Crop& crop, const Face& face, const float (&irisColor)[3], float amount) {
  if (!(amount > 0)) return;
  const int w = crop.width, h = crop.height;
  const ColorTarget target = TargetOf(irisColor);
  const std::pair<const std::vector<Pt>*, const std::vector<Pt>*> eyes[] = {{&face.leftEye, &face.leftIris},
                                                                            {&face.rightEye, &face.rightIris}};
  for (const auto& [outline, iris] : eyes) {
    if (outline->size() <= 3 || iris->size() != 1) continue;
    const float eyeW = WidthX(*outline);
    const float R = 0.24f * eyeW;
    const Pt c = iris->front();
    const int bx0 = std::max(0, IndexClamped(c.x - R - 2.0f, w));
    const int bx1 = std::min(w - 1, IndexClamped(c.x + R + 2.0f, w));
    const int by0 = std::max(0, IndexClamped(c.y - R - 2.0f, h));
    const int by1 = std::min(h - 1, IndexClamped(c.y + R + 2.0f, h));
    if (bx0 > bx1 || by0 > by1) continue;

    // The iris mask is zero outside the box; it and the eye outline live in a window around the box wide enough
    // that its blur never reaches the window's inner edges.
    const float sigma = std::max(0.6f, 0.01f * eyeW);
    const int pad = BlurReach(sigma) + 1;
    Window win;
    win.x0 = std::max(0, bx0 - pad);
    win.y0 = std::max(0, by0 - pad);
    win.w = std::min(w - 1, bx1 + pad) - win.x0 + 1;
    win.h = std::min(h - 1, by1 + pad) - win.y0 + 1;
    const int wx0 = win.x0, wy0 = win.y0, ww = win.w;
    Plane E(win.Size(), 0.0f);
    fillPolygon(ViewOf(E, win), In(*outline, win), 1.0f);
    Plane I(win.Size(), 0.0f);

    const int boxRows = by1 - by0 + 1;
    std::vector<float> rowSums(static_cast<size_t>(boxRows), 0.0f);
    std::vector<int> rowCounts(static_cast<size_t>(boxRows), 0);
    const float outerSpan = R - 0.8f * R, pupilSpan = 0.4f * R - 0.25f * R, whiteSpan = 0.85f - 0.65f;
    ParallelRows(boxRows, [&](int k) {
      const int y = by0 + k;
      float sum = 0;
      int count = 0;
      for (int x = bx0; x <= bx1; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const float dx = static_cast<float>(x) + 0.5f - c.x, dy = static_cast<float>(y) + 0.5f - c.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        const float Yp = crop.Y[i];
        // The ring between the pupil and the iris edge, inside the eye, without specular spots, the white and the
        // pupil itself.
        const size_t j = static_cast<size_t>(y - wy0) * ww + (x - wx0);
        const float v = (1.0f - Smoothstep((d - 0.8f * R) / outerSpan)) * Smoothstep((d - 0.25f * R) / pupilSpan) *
                        E[j] * (1.0f - Smoothstep((Yp - 0.65f) / whiteSpan)) * Smoothstep((Yp - 0.03f) / 0.07f);
        I[j] = v;
        if (v > 0.5f) {
          sum += Yp;
          ++count;
        }
      }
      rowSums[k] = sum;
      rowCounts[k] = count;
    });
    float sum = 0;
    int count = 0;
    for (int k = 0; k < boxRows; ++k) {
      sum += rowSums[k];
      count += rowCounts[k];
    }
    BlurMaskInWindow(ViewOf(I, win), win, w, h, sigma);
    const Plane& IB = I;

    // The iris luma moves towards the chosen colour's (half the ratio, clamped), its chroma to the chosen chroma
    // scaled by the pixel's relative brightness.
    const float irisY = count > 0 ? sum / static_cast<float>(count) : target.Yc;
    const float ratio = target.Yc / std::max(0.02f, irisY);
    const float gain = ratio < 0.4f ? -0.3f : (std::min(ratio, 2.5f) - 1.0f) * 0.5f;
    ParallelRows(boxRows, [&](int k) {
      const int y = by0 + k;
      for (int x = bx0; x <= bx1; ++x) {
        const float wt = IB[static_cast<size_t>(y - wy0) * ww + (x - wx0)] * amount;
        if (!(wt > 0)) continue;
        const size_t i = static_cast<size_t>(y) * w + x;
        crop.Y[i] *= 1.0f + gain * wt;
        const float v = std::min(1.0f, crop.Y[i] / std::max(0.05f, target.Yc));
        crop.Cb[i] += (target.CbT * v - crop.Cb[i]) * (0.85f * wt);
        crop.Cr[i] += (target.CrT * v - crop.Cr[i]) * (0.85f * wt);
      }
    });
  }
}

}  // namespace brivana
