// Small drawn faces for the cache, stabilisation and compositor tests: every feature set with its usual number of
// points, laid out around a centre so that the jaw spans the given width.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/faces/PointSets.h"
#include "plugin/platform/Platform.h"

namespace brivana::test {

inline std::vector<Pt> Arc(float cx, float cy, float rx, float ry, float a0, float a1, int n) {
  std::vector<Pt> pts;
  for (int i = 0; i < n; ++i) {
    const float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n > 1 ? n - 1 : 1);
    pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return pts;
}

// A frontal face: jaw from ear to ear under the centre, brows and eyes above it, mouth and nose below.
inline Face DrawnFace(float cx, float cy, float width) {
  const float w = width / 2, pi = 3.14159265f;
  Face f;
  f.jaw = Arc(cx, cy, w, 1.25f * w, 0.0f, pi, 23);
  f.leftEye = Arc(cx - 0.4f * w, cy - 0.3f * w, 0.18f * w, 0.08f * w, 0, 2 * pi * 15 / 16, 16);
  f.rightEye = Arc(cx + 0.4f * w, cy - 0.3f * w, 0.18f * w, 0.08f * w, 0, 2 * pi * 15 / 16, 16);
  f.leftBrow = Arc(cx - 0.4f * w, cy - 0.45f * w, 0.25f * w, 0.06f * w, pi, 2 * pi, 10);
  f.rightBrow = Arc(cx + 0.4f * w, cy - 0.45f * w, 0.25f * w, 0.06f * w, pi, 2 * pi, 10);
  f.outerLips = Arc(cx, cy + 0.55f * w, 0.3f * w, 0.1f * w, 0, 2 * pi * 19 / 20, 20);
  f.innerLips = Arc(cx, cy + 0.55f * w, 0.22f * w, 0.04f * w, 0, 2 * pi * 19 / 20, 20);
  f.nose = Arc(cx, cy + 0.1f * w, 0.12f * w, 0.3f * w, -pi / 2, pi / 2, 14);
  f.leftIris = {{cx - 0.4f * w, cy - 0.3f * w}};
  f.rightIris = {{cx + 0.4f * w, cy - 0.3f * w}};
  f.mesh.assign(478, Pt{cx, cy});
  f.box = {cx, cy, width, 0};
  return f;
}

// Every point of the ten feature sets moved by (dx, dy).
inline Face Moved(Face f, float dx, float dy) {
  for (const PointSet& set : kPointSets) {
    for (Pt& p : f.*set.points) {
      p.x += dx;
      p.y += dy;
    }
  }
  return f;
}

// The monotonic clock moved on by what a test adds, so time-outs and ages can be reached without sleeping.
inline std::atomic<int64_t>& ClockOffsetUs() {
  static std::atomic<int64_t> offset{0};
  return offset;
}
inline int64_t TestClock() { return platform::MonotonicMicroseconds() + ClockOffsetUs().load(); }

}  // namespace brivana::test
