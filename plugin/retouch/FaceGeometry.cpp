#include "plugin/retouch/FaceGeometry.h"

#include <algorithm>
#include <cmath>

namespace brivana {

namespace {

Pt Add(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt Sub(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt Mul(Pt a, float k) { return {a.x * k, a.y * k}; }
float Dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
float Length(Pt a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// Mean of the points of one or two sets taken in order; (0, 0) when there are none.
Pt Mean(const std::vector<Pt>& a, const std::vector<Pt>& b = {}) {
  const size_t n = a.size() + b.size();
  if (n == 0) return {};
  Pt sum;
  for (const Pt& p : a) sum = Add(sum, p);
  for (const Pt& p : b) sum = Add(sum, p);
  return Mul(sum, 1.0f / static_cast<float>(n));
}

}  // namespace

FaceGeometry MeasureFace(const Face& face, float foreheadHeight) {
  FaceGeometry g;
  const std::vector<Pt>& jaw = face.jaw;

  float minX = 1e9f, maxX = -1e9f;
  for (const Pt& p : jaw) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
  }
  g.faceWidth = maxX - minX;

  g.browCenter = Mean(face.leftBrow, face.rightBrow);

  g.chin = g.browCenter;
  float farthest = -1.0f;
  for (const Pt& p : jaw) {
    const float d = Length(Sub(p, g.browCenter));
    if (d > farthest) {
      farthest = d;
      g.chin = p;
    }
  }

  const Pt d = Sub(g.chin, g.browCenter);
  g.faceHeight = std::max(1.0f, Length(d));
  g.down = Mul(d, 1.0f / g.faceHeight);
  g.across = {-g.down.y, g.down.x};

  g.leftEyeCenter = Mean(face.leftEye);
  g.rightEyeCenter = Mean(face.rightEye);
  g.foreheadPoint = Sub(g.browCenter, Mul(g.down, 0.18f * g.faceHeight));

  g.outline = jaw;
  if (jaw.size() >= 2) {
    // A quadratic arc from the last jaw point over the forehead top back to the first; its control point is placed
    // so that the curve passes through the top at its middle.
    const float h = (0.6f * foreheadHeight + 0.25f) * g.faceHeight;
    const Pt top = Sub(g.browCenter, Mul(g.down, h));
    const Pt a = jaw.front(), b = jaw.back();
    const Pt k = Sub(Mul(top, 2.0f), Mul(Add(a, b), 0.5f));
    for (int i = 1; i <= 15; ++i) {
      const float t = static_cast<float>(i) / 16.0f;
      const float u = 1.0f - t;
      g.outline.push_back(Add(Add(Mul(a, t * t), Mul(k, 2.0f * t * u)), Mul(b, u * u)));
    }
  }

  // The cheek sample sits half-way between an eye and the mouth corner on its side, pushed a little outwards.
  Pt left = g.chin, right = g.chin;
  if (!face.outerLips.empty()) {
    left = right = face.outerLips.front();
    for (const Pt& p : face.outerLips) {
      if (p.x < left.x) left = p;
      if (p.x > right.x) right = p;
    }
  }
  const Pt eyeMid = Mul(Add(g.leftEyeCenter, g.rightEyeCenter), 0.5f);
  auto cheek = [&](Pt e) {
    const Pt corner = std::fabs(e.x - left.x) < std::fabs(e.x - right.x) ? left : right;
    return Add(Add(Mul(e, 0.5f), Mul(corner, 0.5f)), Mul(Sub(e, eyeMid), 0.2f));
  };
  g.leftCheek = cheek(g.leftEyeCenter);
  g.rightCheek = cheek(g.rightEyeCenter);
  return g;
}

std::vector<Pt> ExpandPolygon(const std::vector<Pt>& polygon, float amount) {
  if (polygon.empty() || amount == 0.0f) return polygon;
  const Pt c = Mean(polygon);
  float r = 0;
  for (const Pt& p : polygon) r += Length(Sub(p, c));
  r /= static_cast<float>(polygon.size());
  const float s = 1.0f + amount / std::max(r, 1.0f);
  std::vector<Pt> out;
  out.reserve(polygon.size());
  for (const Pt& p : polygon) out.push_back(Add(c, Mul(Sub(p, c), s)));
  return out;
}

std::vector<Pt> NeckPolygon(const Face& face, const FaceGeometry& g, float depth) {
  std::vector<Pt> band;
  for (const Pt& p : face.jaw) {
    if (Dot(Sub(p, g.browCenter), g.down) > 0.45f * g.faceHeight) band.push_back(p);
  }
  const size_t low = band.size();
  if (low < 2) return {};
  // The band runs along the lower jaw line and back along a copy of it moved down by the depth and pulled a quarter
  // of the way towards the chin axis. The jaw line itself closes the band: the moved copy alone, closed by a chord
  // between its ends, would leave a gap under the chin once the depth passes about half a face height.
  band.reserve(2 * low);
  const Pt shift = Mul(g.down, depth * g.faceHeight);
  for (size_t i = low; i-- > 0;) {
    const Pt q = Add(band[i], shift);
    const float e = 0.25f * Dot(Sub(q, g.chin), g.across);
    band.push_back(Sub(q, Mul(g.across, e)));
  }
  return band;
}

std::vector<Pt> UpperLid(const std::vector<Pt>& eye, const FaceGeometry& g) {
  std::vector<Pt> lid;
  if (eye.size() < 4) return lid;
  const Pt c = Mean(eye);
  size_t first = 0, last = 0;
  for (size_t i = 1; i < eye.size(); ++i) {
    if (Dot(eye[i], g.across) < Dot(eye[first], g.across)) first = i;
    if (Dot(eye[i], g.across) > Dot(eye[last], g.across)) last = i;
  }
  for (size_t i = 0; i < eye.size(); ++i) {
    if (i == first || i == last || Dot(Sub(eye[i], c), g.down) < 0.0f) lid.push_back(eye[i]);
  }
  std::stable_sort(lid.begin(), lid.end(),
                   [&](const Pt& a, const Pt& b) { return Dot(a, g.across) < Dot(b, g.across); });
  const Pt eyeMid = Mul(Add(g.leftEyeCenter, g.rightEyeCenter), 0.5f);
  if (Length(Sub(lid.front(), eyeMid)) > Length(Sub(lid.back(), eyeMid))) std::reverse(lid.begin(), lid.end());
  return lid;
}

RegionBox FaceRegionBox(const Face& face, const Settings& settings) {
  // The Forehead reshape moves the forehead at its default height, whatever Forehead Height says for the mask; a
  // lower Forehead Height must not cut the crop through what the warp moves.
  const float forehead = settings.forehead != 0 ? std::max(settings.foreheadHeight, 0.5f) : settings.foreheadHeight;
  const FaceGeometry g = MeasureFace(face, forehead);
  // A negative Expand shrinks only the skin polygon; the box keeps the size it has at Expand 0.
  std::vector<Pt> points = ExpandPolygon(g.outline, std::max(settings.maskExpand, 0.0f) * 0.12f * g.faceWidth);
  // The box reaches at least 0.35 face heights under the jaw, where the double chin shading works.
  const std::vector<Pt> neck = NeckPolygon(face, g, 0.9f * settings.includeNeck + 0.35f);
  points.insert(points.end(), neck.begin(), neck.end());

  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (const Pt& p : points) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  const float m = 0.2f * std::max(maxX - minX, maxY - minY);
  return {minX - m, minY - m, maxX + m, maxY + m};
}

}  // namespace brivana
