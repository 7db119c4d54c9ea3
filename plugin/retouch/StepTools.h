// Pieces shared by the eye, mouth and makeup steps: a target colour in Y Cb Cr, a blurred copy of a plane, the mean
// of a plane under a mask, safe pixel indices from float coordinates, and the windows the local steps work in.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "plugin/faces/Face.h"

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/PlanePool.h"
#include "plugin/retouch/PlaneView.h"
#include "plugin/services/Parallel.h"

namespace brivana::steps {

using brivana::ViewOf;  // the whole-plane views beside the window ones below

// A colour of the controls (r, g, b in 0..1) as the luma and chroma it pulls pixels towards.
struct ColorTarget {
  float Yc = 0, CbT = 0, CrT = 0;
};

inline ColorTarget TargetOf(const float (&rgb)[3]) {
  ColorTarget t;
  RgbToYCbCr(rgb[0], rgb[1], rgb[2], t.Yc, t.CbT, t.CrT);
  return t;
}

// The blur of a plane, in a spare plane of its own (stride = width).
inline PooledPlane Blurred(ConstPlaneView src, float sigma) {
  PooledPlane dst = PooledPlane::Take(static_cast<size_t>(std::max(src.width, 0)) * std::max(src.height, 0));
  blurMany({BlurJob{src, ViewOf(dst, src.width, src.height), sigma}});  // writes every value
  return dst;
}

// Mean of values where mask > threshold, or fallback where there is no such pixel; the two planes are the same size.
// Rows are summed on their own and then added in row order, so the result does not depend on how the rows were
// shared out.
inline float MeanWhere(ConstPlaneView values, ConstPlaneView mask, float threshold, float fallback) {
  const int w = values.width, h = values.height;
  std::vector<float> sums(static_cast<size_t>(std::max(h, 0)), 0.0f);
  std::vector<int> counts(static_cast<size_t>(std::max(h, 0)), 0);
  ParallelRows(h, [&](int y) {
    const float* v = values.Row(y);
    const float* m = mask.Row(y);
    float s = 0;
    int c = 0;
    for (int x = 0; x < w; ++x) {
      if (m[x] > threshold) {
        s += v[x];
        ++c;
      }
    }
    sums[y] = s;
    counts[y] = c;
  });
  float sum = 0;
  long long count = 0;
  for (int y = 0; y < h; ++y) {
    sum += sums[y];
    count += counts[y];
  }
  return count > 0 ? sum / static_cast<float>(count) : fallback;
}

// int() of a coordinate, first held inside [-1, limit + 1] so that a point far outside the crop (or not a number)
// cannot overflow the conversion; callers clamp the result to the crop, which gives what plain truncation would.
inline int IndexClamped(float v, int limit) {
  return static_cast<int>(std::fmin(std::fmax(v, -1.0f), static_cast<float>(limit) + 1.0f));
}

// A rectangle of the crop, [x0, x0 + w) x [y0, y0 + h). A step whose masks are local (lips, eyes, brows, cheeks)
// paints, blurs and changes pixels only inside such a window around its feature: on a face crop of a million
// pixels, planes of the whole crop would cost more in allocation and page faults than the step's arithmetic.
struct Window {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
  size_t Size() const { return Empty() ? 0 : static_cast<size_t>(w) * static_cast<size_t>(h); }
  // Index in a crop plane of width cropW of window pixel (x, y).
  size_t CropIndex(int x, int y, int cropW) const {
    return static_cast<size_t>(y0 + y) * static_cast<size_t>(cropW) + static_cast<size_t>(x0 + x);
  }
};

// Calls f(window index, crop index) for every pixel of the window, rows spread over the pool.
template <class F>
void ForWindow(const Window& win, int cropW, F f) {
  ParallelRows(win.h, [&](int y) {
    size_t i = static_cast<size_t>(y) * win.w;
    size_t c = win.CropIndex(0, y, cropW);
    for (int x = 0; x < win.w; ++x, ++i, ++c) f(i, c);
  });
}

// How far a blur of this sigma carries a value: the three box passes reach at most 3 sigma + 3 pixels, the GPU's
// Gaussian 3 sigma.
inline int BlurReach(float sigma) {
  if (!(sigma >= 0.5f)) return 0;
  return static_cast<int>(std::ceil(3.0f * std::min(sigma, 1e6f))) + 4;
}

// The bounding box of the (finite) points of the sets, grown by pad pixels on every side and clamped to a
// cropW x cropH crop; empty when there are no points or the box misses the crop.
inline Window WindowAround(std::initializer_list<const std::vector<Pt>*> sets, float pad, int cropW, int cropH) {
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const std::vector<Pt>* set : sets) {
    for (const Pt& p : *set) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      minX = std::min(minX, p.x);
      minY = std::min(minY, p.y);
      maxX = std::max(maxX, p.x);
      maxY = std::max(maxY, p.y);
    }
  }
  Window win;
  if (!(minX <= maxX) || cropW <= 0 || cropH <= 0) return win;
  const int x0 = std::max(0, IndexClamped(std::floor(minX - pad), cropW));
  const int y0 = std::max(0, IndexClamped(std::floor(minY - pad), cropH));
  const int x1 = std::min(cropW - 1, IndexClamped(maxX + pad, cropW));
  const int y1 = std::min(cropH - 1, IndexClamped(maxY + pad, cropH));
  if (x0 > x1 || y0 > y1) return win;
  win.x0 = x0;
  win.y0 = y0;
  win.w = x1 - x0 + 1;
  win.h = y1 - y0 + 1;
  return win;
}

// A plane the size of the window seen as such.
inline PlaneView ViewOf(std::vector<float>& plane, const Window& win) { return {plane.data(), win.w, win.h, win.w}; }
inline ConstPlaneView ViewOf(const std::vector<float>& plane, const Window& win) {
  return {plane.data(), win.w, win.h, win.w};
}

// The window's part of a crop plane, seen in place.
inline ConstPlaneView PartIn(ConstPlaneView crop, const Window& win) { return crop.Sub(win.x0, win.y0, win.w, win.h); }
inline PlaneView PartIn(PlaneView crop, const Window& win) { return crop.Sub(win.x0, win.y0, win.w, win.h); }

// Points moved into the window's coordinates. Whole-pixel shifts keep the painted pixels those of the crop.
inline Pt In(Pt p, const Window& win) { return {p.x - static_cast<float>(win.x0), p.y - static_cast<float>(win.y0)}; }
inline std::vector<Pt> In(const std::vector<Pt>& pts, const Window& win) {
  std::vector<Pt> out;
  out.reserve(pts.size());
  for (const Pt& p : pts) out.push_back(In(p, win));
  return out;
}

// The window's part of a crop plane, copied.
inline PooledPlane Cut(ConstPlaneView crop, const Window& win) {
  const ConstPlaneView part = PartIn(crop, win);
  PooledPlane out = PooledPlane::Take(win.Size());  // every row is copied in whole
  ParallelRows(
      win.h, [&](int y) { std::copy(part.Row(y), part.Row(y) + win.w, out.data() + static_cast<size_t>(y) * win.w); });
  return out;
}

// Large sigmas run at a quarter of the size on large planes (blurMany), sampled on the crop's grid; a window would
// sample them differently, so those blurs go through a plane of the whole crop.
constexpr float kWindowedSigmaLimit = 8.0f;

// Blurs in place a window mask (the window's size) that is zero outside the window, giving inside the window what
// the blur of the whole cropW x cropH crop's mask gives there. The window must leave BlurReach(sigma) pixels of
// zeros around the mask's support (or end at the crop edge).
inline void BlurMaskInWindow(PlaneView mask, const Window& win, int cropW, int cropH, float sigma) {
  if (sigma < kWindowedSigmaLimit) {
    blurMany({BlurJob{mask, mask, sigma}});
    return;
  }
  PooledPlane full = PooledPlane::Zeroed(static_cast<size_t>(cropW) * cropH);
  const PlaneView part = PartIn(ViewOf(full, cropW, cropH), win);
  ParallelRows(win.h, [&](int y) { std::copy(mask.Row(y), mask.Row(y) + win.w, part.Row(y)); });
  blurMany({BlurJob{ViewOf(full, cropW, cropH), ViewOf(full, cropW, cropH), sigma}});
  ParallelRows(win.h, [&](int y) { std::copy(part.Row(y), part.Row(y) + win.w, mask.Row(y)); });
}

// The blur of a whole crop plane, on the window: exact in the window except within BlurReach(sigma) of its inner
// edges, where the crop beyond is not seen.
inline PooledPlane BlurCropInWindow(ConstPlaneView crop, const Window& win, float sigma) {
  if (sigma < kWindowedSigmaLimit) {
    PooledPlane out = Cut(crop, win);
    blurMany({BlurJob{ViewOf(out, win), ViewOf(out, win), sigma}});
    return out;
  }
  return Cut(ViewOf(Blurred(crop, sigma), crop.width, crop.height), win);
}

// Mean of a crop plane over the window pixels whose window mask is above threshold; fallback when there are none.
inline float MeanWhereInWindow(ConstPlaneView crop, const std::vector<float>& mask, const Window& win, float threshold,
                               float fallback) {
  return MeanWhere(PartIn(crop, win), ViewOf(mask, win), threshold, fallback);
}

}  // namespace brivana::steps
