// Small float helpers shared by the reshape, eye, mouth and makeup steps: point arithmetic, means and extents of
// feature point sets, and the clamp and smoothstep of the retouch formulas.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin/faces/Face.h"

namespace brivana::steps {

inline Pt Add(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
inline Pt Sub(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
inline Pt Mul(Pt a, float k) { return {a.x * k, a.y * k}; }
inline float Dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
inline float Length(Pt a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// a / max(1e-6, |a|): a unit vector, or (0, 0) for a zero vector.
inline Pt Unit(Pt a) { return Mul(a, 1.0f / std::max(1e-6f, Length(a))); }

// Mean of the points in order; (0, 0) for an empty set.
inline Pt Mean(const std::vector<Pt>& pts) {
  if (pts.empty()) return {};
  Pt sum;
  for (const Pt& p : pts) sum = Add(sum, p);
  return Mul(sum, 1.0f / static_cast<float>(pts.size()));
}

// max(1, largest x - smallest x): the width of an eye or a brow.
inline float WidthX(const std::vector<Pt>& pts) {
  float lo = 1e9f, hi = -1e9f;
  for (const Pt& p : pts) {
    lo = std::min(lo, p.x);
    hi = std::max(hi, p.x);
  }
  return std::max(1.0f, hi - lo);
}

// max(1, largest 2 |(p - c) . axis|): the extent of a set along an axis through c.
inline float Extent(const std::vector<Pt>& pts, Pt c, Pt axis) {
  float e = 1.0f;
  for (const Pt& p : pts) e = std::max(e, 2.0f * std::fabs(Dot(Sub(p, c), axis)));
  return e;
}

// min(1, max(0, t)); a NaN gives 0.
inline float Clamp01(float t) { return std::min(1.0f, std::max(0.0f, t)); }

inline float Smoothstep(float t) {
  const float u = Clamp01(t);
  return u * u * (3.0f - 2.0f * u);
}

}  // namespace brivana::steps
