// Naive reference implementations of the retouch primitives for the tests: direct sums in double, no running
// sums, no precomputed taps, no windows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brivana {
namespace test {

using Plane = std::vector<float>;

// Deterministic values in [lo, hi).
inline Plane RandomPlane(int w, int h, uint32_t seed, float lo = 0, float hi = 1) {
  Plane p(static_cast<size_t>(w) * h);
  uint32_t s = seed * 2654435761u + 1;
  for (float& v : p) {
    s = s * 1664525u + 1013904223u;
    v = lo + (hi - lo) * static_cast<float>((s >> 8) & 0xFFFF) / 65536.0f;
  }
  return p;
}

// Zeros of both signs, as a mask times a negative chroma gives them, around values in [-1, 1) in the rectangle
// [x0, x0 + pw) x [y0, y0 + ph).
inline Plane PatchPlane(int w, int h, int x0, int y0, int pw, int ph, uint32_t seed) {
  Plane p(static_cast<size_t>(w) * h, 0.0f);
  for (size_t i = 0; i < p.size(); i += 3) p[i] = -0.0f;
  const Plane values = RandomPlane(w, h, seed, -1.0f, 1.0f);
  for (int y = y0; y < y0 + ph; ++y)
    for (int x = x0; x < x0 + pw; ++x) p[static_cast<size_t>(y) * w + x] = values[static_cast<size_t>(y) * w + x];
  return p;
}

inline int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Mean over the 2r + 1 neighbours along one axis, indices clamped to the plane.
inline Plane RefBox(const Plane& src, int w, int h, int r, bool horizontal) {
  Plane out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int k = -r; k <= r; ++k)
        sum += horizontal ? src[static_cast<size_t>(y) * w + Clamp(x + k, 0, w - 1)]
                          : src[static_cast<size_t>(Clamp(y + k, 0, h - 1)) * w + x];
      out[static_cast<size_t>(y) * w + x] = static_cast<float>(sum / (2 * r + 1));
    }
  return out;
}

// Horizontal then vertical box of each width (odd, 1 = no pass), in order.
inline Plane RefBoxes(Plane p, int w, int h, std::vector<int> widths) {
  for (int width : widths) {
    if (width < 3) continue;
    p = RefBox(RefBox(p, w, h, (width - 1) / 2, true), w, h, (width - 1) / 2, false);
  }
  return p;
}

// Direct Gaussian convolution with clamped edges, kernel cut at 4 sigma, in double. The 2-D kernel and the
// clamping both split by axis, so it runs as a row pass then a column pass.
inline Plane RefGauss(const Plane& src, int w, int h, double sigma) {
  const int r = static_cast<int>(std::ceil(4 * sigma));
  std::vector<double> t(2 * r + 1);
  double norm = 0;
  for (int k = -r; k <= r; ++k) norm += t[k + r] = std::exp(-k * k / (2 * sigma * sigma));
  std::vector<double> rows(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double acc = 0;
      for (int k = -r; k <= r; ++k) acc += t[k + r] * src[static_cast<size_t>(y) * w + Clamp(x + k, 0, w - 1)];
      rows[static_cast<size_t>(y) * w + x] = acc / norm;
    }
  Plane out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double acc = 0;
      for (int k = -r; k <= r; ++k) acc += t[k + r] * rows[static_cast<size_t>(Clamp(y + k, 0, h - 1)) * w + x];
      out[static_cast<size_t>(y) * w + x] = static_cast<float>(acc / norm);
    }
  return out;
}

// Block average: output pixel (x, y) averages source columns int(x * w / dw) .. and rows likewise, with the
// block bounds computed as float products, at least one pixel per block. Sum is the accumulator: double for the
// exact average, float for the additions shrink itself makes, row by row and left to right.
template <class Sum = double>
Plane RefShrink(const Plane& src, int w, int h, int dw, int dh) {
  const float kx = static_cast<float>(w) / static_cast<float>(dw), ky = static_cast<float>(h) / static_cast<float>(dh);
  Plane out(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const int ya = static_cast<int>(static_cast<float>(y) * ky),
                yb = std::max(ya + 1, std::min(h, static_cast<int>(static_cast<float>(y + 1) * ky)));
      const int xa = static_cast<int>(static_cast<float>(x) * kx),
                xb = std::max(xa + 1, std::min(w, static_cast<int>(static_cast<float>(x + 1) * kx)));
      Sum sum = 0;
      for (int yy = ya; yy < yb; ++yy)
        for (int xx = xa; xx < xb; ++xx) sum += src[static_cast<size_t>(yy) * w + xx];
      out[static_cast<size_t>(y) * dw + x] = static_cast<float>(sum / static_cast<Sum>((yb - ya) * (xb - xa)));
    }
  return out;
}

// Bilinear sample of the source at the point that maps onto each output pixel centre, in double.
inline Plane RefEnlarge(const Plane& src, int sw, int sh, int w, int h) {
  Plane out(static_cast<size_t>(w) * h);
  auto at = [&](int x, int y) { return static_cast<double>(src[static_cast<size_t>(y) * sw + x]); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = std::min(std::max((x + 0.5) * sw / w - 0.5, 0.0), sw - 1.0);
      const double fy = std::min(std::max((y + 0.5) * sh / h - 0.5, 0.0), sh - 1.0);
      const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy), x1 = std::min(sw - 1, x0 + 1),
                y1 = std::min(sh - 1, y0 + 1);
      const double tx = fx - x0, ty = fy - y0;
      out[static_cast<size_t>(y) * w + x] = static_cast<float>((1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x1, y0)) +
                                                               ty * ((1 - tx) * at(x0, y1) + tx * at(x1, y1)));
    }
  return out;
}

inline float MaxAbsDiff(const Plane& a, const Plane& b) {
  float d = a.size() == b.size() ? 0.0f : INFINITY;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const float e = std::fabs(a[i] - b[i]);
    if (std::isnan(e)) return INFINITY;  // a NaN must fail every tolerance
    d = std::max(d, e);
  }
  return d;
}

}  // namespace test
}  // namespace brivana
