#include "plugin/retouch/Paint.h"

#include <algorithm>
#include <cmath>

#include "plugin/services/Parallel.h"

namespace brivana {

void fillPolygon(PlaneView p, const std::vector<Pt>& poly, float value) {
  const int n = static_cast<int>(poly.size()), w = p.width, h = p.height;
  if (n < 3 || h <= 0 || w <= 0) return;
  const Pt* v = poly.data();
  ParallelRows(h, [=](int y) {
    const float yc = static_cast<float>(y) + 0.5f;
    // Crossings of this row's centre line with every edge; a polygon rarely crosses a row more than a few times.
    float local[32];
    std::vector<float> heap;
    float* xs = local;
    if (n > 32) {
      heap.resize(n);
      xs = heap.data();
    }
    int count = 0;
    for (int j = 0; j < n; ++j) {
      const Pt a = v[j == 0 ? n - 1 : j - 1], b = v[j];
      if ((yc < a.y) == (yc < b.y)) continue;
      const float x = b.x + (a.x - b.x) * ((yc - b.y) / (a.y - b.y));
      if (x == x) xs[count++] = x;  // a NaN vertex would break the sort
    }
    std::sort(xs, xs + count);
    float* row = p.Row(y);
    for (int k = 0; k + 1 < count; k += 2) {
      // A pixel is inside when its centre lies in [xa, xb]. The bounds are clipped as floats so that crossings
      // far outside the plane never reach an int conversion.
      const float lo = std::max(0.0f, std::ceil(xs[k] - 0.5f));
      const float hi = std::min(static_cast<float>(w - 1), std::floor(xs[k + 1] - 0.5f));
      if (!(lo <= hi)) continue;
      std::fill(row + static_cast<int>(lo), row + static_cast<int>(hi) + 1, value);
    }
  });
}

void stampEllipse(PlaneView p, Pt centre, Pt axis, float rx, float ry) {
  const int w = p.width, h = p.height;
  // A flat or inverted ellipse covers no pixel (and would divide by zero below).
  if (!(rx > 0 && ry > 0) || w <= 0 || h <= 0) return;
  const float R = std::max(rx, ry);
  // The window is clipped as floats first, so a centre far off the plane never overflows an int conversion.
  // (A NaN centre clips to -1, an empty window.)
  auto index = [](float v, int hi) {
    return static_cast<int>(std::min(static_cast<float>(hi) + 1.0f, std::max(-1.0f, v)));
  };
  const int y0 = std::max(0, index(centre.y - R, h)), y1 = std::min(h - 1, index(centre.y + R, h));
  const int x0 = std::max(0, index(centre.x - R, w)), x1 = std::min(w - 1, index(centre.x + R, w));
  if (y0 > y1 || x0 > x1) return;
  const float c = axis.x, s = axis.y;
  ParallelRows(y1 - y0 + 1, [=](int k) {
    const int y = y0 + k;
    const float dy = static_cast<float>(y) + 0.5f - centre.y;
    float* row = p.Row(y);
    for (int x = x0; x <= x1; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - centre.x;
      const float u = (dx * c + dy * s) / rx;
      const float v = (-dx * s + dy * c) / ry;
      const float t = std::min(std::max((1.0f - std::sqrt(u * u + v * v)) / 0.7f, 0.0f), 1.0f);
      row[x] = std::max(row[x], t * t * (3.0f - 2.0f * t));
    }
  });
}

}  // namespace brivana
