#include "plugin/retouch/Warp.h"

#include <algorithm>
#include <cmath>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/PointMath.h"
#include "plugin/retouch/PlanePool.h"
#include "plugin/services/Parallel.h"

namespace brivana {

namespace {

using namespace steps;

// Handles whose influences are averaged with each other; groups add up. The box is the handles' extent grown by
// the largest radius plus a pixel, so that a node outside it is known to be outside every handle's radius.
struct HandleGroup {
  std::vector<WarpHandle> handles;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct BrowZone {
  Pt centre;
  float width = 1;
  float eyeGap = 1;
};

// A radial magnification about centre: offset -(p - centre) * (1 - q)^2 * gain inside the radius.
struct Radial {
  Pt centre;
  float radius = 0;
  float gain = 0;
};

// A handle may move its content by at most this fraction of its radius: further, its own fall-off would squeeze
// the content behind it to nothing. The bound is soft, (1 + (m / bound)^4)^(-1/4) of the motion m, so that motions
// up to half the bound keep 98% of their length.
constexpr float kMotionPerRadius = 0.5f;

void AddGroup(std::vector<HandleGroup>& groups, std::vector<WarpHandle> handles) {
  if (handles.empty()) return;
  HandleGroup g;
  float lx = 1e30f, ly = 1e30f, hx = -1e30f, hy = -1e30f, r = 0;
  for (WarpHandle& h : handles) {
    const float bound = kMotionPerRadius * std::fabs(h.radius);
    const float m2 = (h.dx * h.dx + h.dy * h.dy) / (bound * bound);
    if (m2 > 0) {
      const float k = 1.0f / std::sqrt(std::sqrt(1.0f + m2 * m2));
      h.dx *= k;
      h.dy *= k;
    }
    lx = std::min(lx, h.x);
    ly = std::min(ly, h.y);
    hx = std::max(hx, h.x);
    hy = std::max(hy, h.y);
    r = std::max(r, std::fabs(h.radius));
  }
  g.x0 = lx - r - 1.0f;
  g.y0 = ly - r - 1.0f;
  g.x1 = hx + r + 1.0f;
  g.y1 = hy + r + 1.0f;
  g.handles = std::move(handles);
  groups.push_back(std::move(g));
}

bool AnyReshape(const Settings& s) {
  return s.slimFace != 0 || s.slimCheeks != 0 || s.vShapeJaw != 0 || s.chinLength != 0 || s.doubleChin != 0 ||
         s.slimNose != 0 || s.noseSize != 0 || s.enlargeEyes != 0 || s.eyeDistance != 0 || s.eyeTilt != 0 ||
         s.lipSize != 0 || s.smile != 0 || s.forehead != 0 || s.browLift != 0;
}

// The node spacing of a face this wide: about 1/80 of the face width, at least 2 pixels.
int NodeSpacing(float faceWidth) {
  const float k = faceWidth / 80.0f;
  if (!(k >= 2.0f)) return 2;                  // also a NaN width
  return static_cast<int>(std::min(k, 1e6f));  // a grid coarser than that covers any crop with one cell
}

// How steeply the offsets may rise from the crop's edge: offset length per pixel of distance from it.
constexpr float kEdgeSlope = 0.25f;

// The offsets are followed as a flow (kFlowSteps midpoint steps of 1/kFlowSteps of the offset each, every step
// reading the offsets where the previous one arrived) instead of being taken in one jump: a jump folds the picture
// where offsets change by more than their spacing, a flow of small steps only squeezes it.
constexpr int kFlowSteps = 2;

// The smallest Jacobian determinant allowed for the resampling map: how far a picture may be squeezed.
constexpr float kMinJacobian = 0.25f;

// The offset at a crop position given in node units, bilinear between the nodes; 0 off the grid.
inline Pt FieldAt(const Pt* field, int cols, int rows, float fx, float fy) {
  if (!(fx >= 0.0f) || !(fy >= 0.0f)) return {};
  const int gx = static_cast<int>(fx), gy = static_cast<int>(fy);
  if (gx + 1 >= cols || gy + 1 >= rows) return {};
  const float tx = fx - static_cast<float>(gx), ty = fy - static_cast<float>(gy);
  const Pt* a = field + static_cast<size_t>(gy) * cols + gx;
  const Pt* b = a + cols;
  const float ax = a[0].x + (a[1].x - a[0].x) * tx, ay = a[0].y + (a[1].y - a[0].y) * tx;
  const float bx = b[0].x + (b[1].x - b[0].x) * tx, by = b[0].y + (b[1].y - b[0].y) * tx;
  return {ax + (bx - ax) * ty, ay + (by - ay) * ty};
}

// The flow of the offsets scaled by k, node by node, into out (x then y per node; every value is written).
// Positions are followed in node units.
void Flow(const std::vector<Pt>& field, int cols, int rows, int spacing, float k, float* out) {
  const float sp = static_cast<float>(spacing), h = k / static_cast<float>(kFlowSteps) / sp;
  const Pt* F = field.data();
  // Every node follows the field on its own, so rows of nodes run side by side.
  ParallelRows(rows, [=](int r) {
    for (int c = 0; c < cols; ++c) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      float x = static_cast<float>(c), y = static_cast<float>(r);
      if (F[i].x != 0 || F[i].y != 0) {  // still nodes stay still: a flow never leaves them
        for (int step = 0; step < kFlowSteps; ++step) {
          const Pt a = FieldAt(F, cols, rows, x, y);
          const Pt b = FieldAt(F, cols, rows, x + 0.5f * h * a.x, y + 0.5f * h * a.y);
          x += h * b.x;
          y += h * b.y;
        }
      }
      out[2 * i] = (x - static_cast<float>(c)) * sp;
      out[2 * i + 1] = (y - static_cast<float>(r)) * sp;
    }
  });
}

// The smallest Jacobian determinant of the resampling map over the cells that hold crop pixels, for offsets stored
// x then y per node. The map is bilinear in each cell, so its determinant there is smallest at a corner.
float MinJacobian(const float* field, int cols, int rows, int spacing, int width, int height) {
  const float sp = static_cast<float>(spacing);
  int cellRows = 0;
  while (cellRows + 1 < rows && cellRows * spacing <= height - 1) ++cellRows;
  // Each row of cells gives its smallest determinant, or NaN when one is not a number; they are then taken in
  // order, so the result is that of a walk over the cells one by one.
  std::vector<float> lows(static_cast<size_t>(cellRows));
  ParallelRows(cellRows, [&](int r) {
    const float* a = field + static_cast<size_t>(r) * cols * 2;
    const float* b = a + static_cast<size_t>(cols) * 2;
    float lo = 1e30f;
    for (int c = 0; c + 1 < cols && c * spacing <= width - 1; ++c) {
      const float* a0 = a + 2 * c;
      const float* b0 = b + 2 * c;
      const float u0x = sp + a0[2] - a0[0], u0y = a0[3] - a0[1];
      const float u1x = sp + b0[2] - b0[0], u1y = b0[3] - b0[1];
      const float v0x = b0[0] - a0[0], v0y = sp + b0[1] - a0[1];
      const float v1x = b0[2] - a0[2], v1y = sp + b0[3] - a0[3];
      const float d = std::min(std::min(u0x * v0y - u0y * v0x, u0x * v1y - u0y * v1x),
                               std::min(u1x * v0y - u1y * v0x, u1x * v1y - u1y * v1x));
      if (!(d == d)) {
        lo = d;
        break;
      }
      lo = std::min(lo, d);
    }
    lows[r] = lo;
  });
  float lo = 1e30f;
  for (float d : lows) {
    if (!(d == d)) return -1e30f;  // an offset that is not a number counts as a fold
    lo = std::min(lo, d);
  }
  return lo / (sp * sp);
}

// Turns the summed offsets into the flow that follows them. Should even the flow squeeze the picture more than
// kMinJacobian allows (many strong sliders at once), all offsets are scaled down together, by the largest factor
// that keeps it (bisection); a field that is not finite is dropped.
void Untangle(std::vector<Pt>& field, int cols, int rows, int spacing, int width, int height) {
  // The flow goes to a spare plane (a fresh vector this size would cost more in page faults than the flow itself).
  PooledPlane out = PooledPlane::Take(2 * field.size());
  auto minJacobian = [&] { return MinJacobian(out.data(), cols, rows, spacing, width, height); };
  Flow(field, cols, rows, spacing, 1.0f, out.data());
  float k = 1;
  if (minJacobian() < kMinJacobian) {
    float good = 0, bad = 1;
    for (int i = 0; i < 10; ++i) {
      k = 0.5f * (good + bad);
      Flow(field, cols, rows, spacing, k, out.data());
      if (minJacobian() >= kMinJacobian) {
        good = k;
      } else {
        bad = k;
      }
    }
    k = good;
    if (k > 0) Flow(field, cols, rows, spacing, k, out.data());
  }
  for (size_t i = 0; i < field.size(); ++i) field[i] = k > 0 ? Pt{out[2 * i], out[2 * i + 1]} : Pt{};
}

// The measures of the face the handles are placed by, in crop pixels. The warp measures the face as the pipeline
// sizes it, whatever the Forehead Height slider says.
struct WarpMeasures {
  FaceGeometry g;
  float W = 0, H = 0;    // face width and height
  Pt down, across, mid;  // mid: between the eye centres
  Pt nc;                 // nose centre, (0, 0) without nose points
  float noseWidth = 1;
  bool lips = false;  // at least 4 outer lip points: lc, lipWidth and the corners are set
  Pt lc, corner1, corner2;
  float lipWidth = 1;
};

WarpMeasures MeasureForWarp(const Face& face) {
  WarpMeasures m;
  m.g = MeasureFace(face, 0.5f);
  m.W = m.g.faceWidth;
  m.H = m.g.faceHeight;
  m.down = m.g.down;
  m.across = m.g.across;
  m.mid = Mul(Add(m.g.leftEyeCenter, m.g.rightEyeCenter), 0.5f);
  if (!face.nose.empty()) {
    m.nc = Mean(face.nose);
    m.noseWidth = Extent(face.nose, m.nc, m.across);
  }
  m.lips = face.outerLips.size() >= 4;
  if (m.lips) {
    m.lc = Mean(face.outerLips);
    m.lipWidth = Extent(face.outerLips, m.lc, m.across);
    m.corner1 = m.corner2 = face.outerLips.front();
    for (const Pt& p : face.outerLips) {
      if (Dot(p, m.across) < Dot(m.corner1, m.across)) m.corner1 = p;
      if (Dot(p, m.across) > Dot(m.corner2, m.across)) m.corner2 = p;
    }
  }
  return m;
}

// The divisors of the V-Shape Jaw and Chin Length ramps, in single precision: 0.95 - 0.55 and 1 - 0.8.
constexpr float kVShapeRamp = 0.95f - 0.55f;
constexpr float kChinRamp = 1.0f - 0.8f;
static_assert(kVShapeRamp == 0.39999998f && kChinRamp == 0.19999999f, "the ramps keep their float values");

// A jaw point with t running from 0 at the brow centre to 1 at the chin, and inward pointing at the face's centre
// line, longer the farther the point is from it.
struct JawPoint {
  Pt p;
  float t, side;
  Pt inward;
};

// Groups 1 to 5, on the jaw. Groups 1 to 4 keep every jaw point, motionless ones included, so that they hold the
// rest of the jaw in place.
void AddJawGroups(std::vector<HandleGroup>& groups, const WarpMeasures& m, const Face& face, const Settings& s) {
  const float W = m.W, H = m.H;
  const Pt down = m.down;
  std::vector<JawPoint> jaw;
  for (const Pt& p : face.jaw) {
    const float t = Dot(Sub(p, m.g.browCenter), down) / H;
    const float side = Dot(Sub(p, m.g.chin), m.across);
    jaw.push_back({p, t, side, Mul(m.across, -side)});
  }
  auto jawGroup = [&](float slider, float radius, auto motion) {
    if (slider == 0) return;
    std::vector<WarpHandle> hs;
    for (const JawPoint& j : jaw) {
      const Pt mv = motion(j);
      hs.push_back({j.p.x, j.p.y, mv.x, mv.y, radius});
    }
    AddGroup(groups, std::move(hs));
  };
  jawGroup(s.slimFace, 0.3f * W,
           [&](const JawPoint& j) { return Mul(j.inward, s.slimFace * 0.1f * Smoothstep(2.0f * (j.t + 0.1f))); });
  jawGroup(s.slimCheeks, 0.22f * W, [&](const JawPoint& j) {
    return Mul(j.inward, s.slimCheeks * 0.09f * std::max(0.0f, 1.0f - std::fabs(j.t - 0.5f) / 0.3f));
  });
  jawGroup(s.vShapeJaw, 0.22f * W, [&](const JawPoint& j) {
    return Mul(j.inward, s.vShapeJaw * 0.16f * Smoothstep((j.t - 0.55f) / kVShapeRamp));
  });
  jawGroup(s.chinLength, 0.25f * W, [&](const JawPoint& j) {
    return Mul(down, s.chinLength * (0.08f * H) * std::max(0.0f, 1.0f - std::fabs(j.side) / (0.3f * W)) *
                         Smoothstep((j.t - 0.8f) / kChinRamp));
  });
  if (s.doubleChin != 0) {
    // Only the lower jaw: the handles sit under it and lift the soft tissue there.
    std::vector<WarpHandle> hs;
    const Pt mv = Mul(down, s.doubleChin * (-0.09f * H));
    for (const JawPoint& j : jaw) {
      if (!(j.t > 0.55f)) continue;
      const Pt c = Add(j.p, Mul(down, 0.17f * H));
      hs.push_back({c.x, c.y, mv.x, mv.y, 0.17f * H});
    }
    AddGroup(groups, std::move(hs));
  }
}

// Groups 7 and 8 for one eye of at least 4 points: its Eye Distance group, then its Eye Tilt group.
void AddEyeGroups(std::vector<HandleGroup>& groups, const WarpMeasures& m, const std::vector<Pt>& eye,
                  const Settings& s) {
  const Pt E = Mean(eye);
  const float ew = WidthX(eye);
  if (s.eyeDistance != 0) {
    const Pt away = Sub(E, m.mid);
    const Pt mv = Mul(Mul(away, 1.0f / std::max(1e-6f, Length(away))), s.eyeDistance * 0.12f * ew);
    AddGroup(groups, {{E.x, E.y, mv.x, mv.y, 1.4f * ew}});
  }
  if (s.eyeTilt != 0) {
    const std::vector<Pt> lid = UpperLid(eye, m.g);
    if (lid.size() >= 2) {
      const Pt outer = Mul(m.down, -0.08f * ew * s.eyeTilt);
      const Pt inner = Mul(m.down, 0.05f * ew * s.eyeTilt);
      AddGroup(groups, {{lid.back().x, lid.back().y, outer.x, outer.y, 0.8f * ew},
                        {lid.front().x, lid.front().y, inner.x, inner.y, 0.7f * ew}});
    }
  }
}

// Groups 6 to 10: nose, eyes, smile and forehead.
void AddFeatureGroups(std::vector<HandleGroup>& groups, const WarpMeasures& m, const Face& face, const Settings& s) {
  const Pt down = m.down;
  if (s.slimNose != 0 && !face.nose.empty()) {
    std::vector<WarpHandle> hs;
    for (const Pt& p : face.nose) {
      const float q = Dot(Sub(p, m.nc), m.across);
      const Pt mv = Mul(m.across, q * (-0.3f * s.slimNose));
      hs.push_back({p.x, p.y, mv.x, mv.y, 0.6f * m.noseWidth});
    }
    AddGroup(groups, std::move(hs));
  }
  for (const std::vector<Pt>* eye : {&face.leftEye, &face.rightEye}) {
    if (eye->size() >= 4) AddEyeGroups(groups, m, *eye, s);
  }
  if (s.smile != 0 && m.lips) {
    std::vector<WarpHandle> hs;
    for (const Pt& corner : {m.corner1, m.corner2}) {
      const Pt u = Unit(Sub(corner, m.lc));
      const Pt mv = Mul(Sub(Mul(u, 0.03f), Mul(down, 0.09f)), s.smile * m.lipWidth);
      hs.push_back({corner.x, corner.y, mv.x, mv.y, 0.35f * m.lipWidth});
    }
    AddGroup(groups, std::move(hs));
  }
  if (s.forehead != 0) {
    // The middle of the forehead arc moves; the brows anchor the same group so that they stay where they are.
    std::vector<WarpHandle> hs;
    const std::vector<Pt>& outline = m.g.outline;
    const int n = static_cast<int>(outline.size()), j = static_cast<int>(face.jaw.size());
    const int k = (n - j) / 5;
    const Pt mv = Mul(down, -0.06f * m.H * s.forehead);
    for (int i = j + k; i <= n - k - 1; ++i) hs.push_back({outline[i].x, outline[i].y, mv.x, mv.y, 0.25f * m.W});
    for (const std::vector<Pt>* brow : {&face.leftBrow, &face.rightBrow}) {
      for (const Pt& p : *brow) hs.push_back({p.x, p.y, 0.0f, 0.0f, 0.25f * m.W});
    }
    AddGroup(groups, std::move(hs));
  }
}

// The terms that act on every node without handles: Nose Size and Lip Size, the brow zones, Enlarge Eyes.
struct Terms {
  std::vector<Radial> noseAndLips;
  std::vector<BrowZone> zones;
  std::vector<Radial> eyes;
};

Terms RadialTerms(const WarpMeasures& m, const Face& face, const Settings& s) {
  Terms terms;
  if (s.noseSize != 0 && face.nose.size() >= 3)
    terms.noseAndLips.push_back({m.nc, 0.9f * m.noseWidth, s.noseSize * 0.2f});
  if (s.lipSize != 0 && face.outerLips.size() >= 4)
    terms.noseAndLips.push_back({m.lc, 0.75f * m.lipWidth, s.lipSize * 0.22f});
  if (s.browLift != 0) {
    const std::pair<const std::vector<Pt>*, const std::vector<Pt>*> sides[] = {{&face.leftBrow, &face.leftEye},
                                                                               {&face.rightBrow, &face.rightEye}};
    for (const auto& [brow, eye] : sides) {
      if (brow->size() < 3 || eye->size() < 3) continue;
      BrowZone z;
      z.centre = Mean(*brow);
      z.width = WidthX(*brow);
      z.eyeGap = std::max(1.0f, Dot(Sub(Mean(*eye), z.centre), m.down));
      terms.zones.push_back(z);
    }
  }
  if (s.enlargeEyes != 0) {
    for (const std::vector<Pt>* eye : {&face.leftEye, &face.rightEye}) {
      if (eye->size() < 3) continue;
      terms.eyes.push_back({Mean(*eye), 1.1f * WidthX(*eye), s.enlargeEyes * 0.22f});
    }
  }
  return terms;
}

// The summed influence of the handle groups at (x, y). The motion of a group is the weighted mean of its handles'
// motions, faded by how near the nearest handles are: the 4-norm of the weights, which falls off with about the
// slope of one handle's weight however many handles overlap (their plain sum, reaching 1 far out and falling to 0
// from there, made a step).
// reaching[g] holds the handles of group g that may reach row y, in their order (HandlesNearRow).
Pt GroupsAt(const std::vector<HandleGroup>& groups, const std::vector<std::vector<WarpHandle>>& reaching, float x,
            float y) {
  Pt o;
  for (size_t g = 0; g < groups.size(); ++g) {
    const HandleGroup& grp = groups[g];
    if (x < grp.x0 || x > grp.x1 || y < grp.y0 || y > grp.y1) continue;
    float S = 0, S4 = 0, vx = 0, vy = 0;
    for (const WarpHandle& h : reaching[g]) {
      const float ddx = x - h.x, ddy = y - h.y;
      const float q = (ddx * ddx + ddy * ddy) / (h.radius * h.radius);
      if (!(q < 1.0f)) continue;
      const float w = (1.0f - q) * (1.0f - q);
      S += w;
      S4 += (w * w) * (w * w);
      vx -= h.dx * w;
      vy -= h.dy * w;
    }
    if (S > 0) {
      const float near = std::min(1.0f, std::sqrt(std::sqrt(S4)));
      o.x += vx / S * near;
      o.y += vy / S * near;
    }
  }
  return o;
}

// The handles of each group that may reach some node of row y, in their order. A handle left out has
// (y - h.y)^2 >= radius^2, so at every node of the row the q of GroupsAt, (dx^2 + (y - h.y)^2) / radius^2, is 1 or
// more (or not a number), and GroupsAt would pass it over there without touching its sums.
std::vector<std::vector<WarpHandle>> HandlesNearRow(const std::vector<HandleGroup>& groups, float y) {
  std::vector<std::vector<WarpHandle>> near(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const WarpHandle& h : groups[g].handles) {
      const float ddy = y - h.y;
      if (!(ddy * ddy >= h.radius * h.radius)) near[g].push_back(h);
    }
  }
  return near;
}

// Of those, the handles that may reach a node with x in [x0, x1]. A handle at or left of x0 with
// (x0 - h.x)^2 >= radius^2 is as far from every such node or farther (rounding keeps the order of differences and
// squares), and likewise on the right of x1: the same reasoning as for rows.
std::vector<std::vector<WarpHandle>> HandlesNearColumns(const std::vector<std::vector<WarpHandle>>& row, float x0,
                                                        float x1) {
  std::vector<std::vector<WarpHandle>> near(row.size());
  for (size_t g = 0; g < row.size(); ++g) {
    for (const WarpHandle& h : row[g]) {
      const float r2 = h.radius * h.radius, left = x0 - h.x, right = h.x - x1;
      if ((left >= 0.0f && left * left >= r2) || (right >= 0.0f && right * right >= r2)) continue;
      near[g].push_back(h);
    }
  }
  return near;
}

void AddRadial(Pt& o, float x, float y, const Radial& r) {
  const float px = x - r.centre.x, py = y - r.centre.y;
  const float q = (px * px + py * py) / (r.radius * r.radius);
  if (!(q < 1.0f)) return;
  const float f = (1.0f - q) * (1.0f - q) * r.gain;
  o.x -= px * f;
  o.y -= py * f;
}

// The lift of one brow zone at (x, y), along down.
float BrowLiftAt(const BrowZone& z, Pt down, Pt across, float browLift, float x, float y) {
  const Pt d = {x - z.centre.x, y - z.centre.y};
  const float a = Dot(d, down), b = Dot(d, across);
  const float l = Clamp01((a + 0.05f * z.eyeGap) / (0.5f * z.eyeGap));
  const float u = std::min(1.0f, std::fabs(b) / (0.75f * z.width));
  const float v = Clamp01((a + 0.7f * z.width) / (0.45f * z.width));
  return 0.1f * z.width * browLift * (1.0f - Smoothstep(l)) * (1.0f - u * u) * (1.0f - u * u) * Smoothstep(v);
}

// Every node's offset: the handle groups and the radial terms, faded towards the crop border. Nodes on or beyond
// the crop edge hold still, so that the crop pastes back without a seam.
void FillNodes(std::vector<Pt>& field, int cols, int rows, int spacing, int width, int height,
               const std::vector<HandleGroup>& groups, const Terms& terms, const WarpMeasures& m, float browLift) {
  const float fade = 0.06f * static_cast<float>(std::min(width, height));
  // Nodes are independent of each other: rows of them run side by side.
  ParallelRows(rows, [&](int r) {
    const float y = static_cast<float>(r * spacing);
    const std::vector<std::vector<WarpHandle>> nearRow = HandlesNearRow(groups, y);
    std::vector<std::vector<WarpHandle>> near;
    constexpr int kNodeBlock = 16;  // nodes of a row that share one list of the handles reaching them
    for (int c = 0; c < cols; ++c) {
      const float x = static_cast<float>(c * spacing);
      if (c % kNodeBlock == 0) {
        const int last = std::min(cols, c + kNodeBlock) - 1;
        near = HandlesNearColumns(nearRow, x, static_cast<float>(last * spacing));
      }
      const float border =
          std::min(std::min(x, y), std::min(static_cast<float>(width) - x, static_cast<float>(height) - y));
      if (!(border > 0.0f)) continue;
      Pt o = GroupsAt(groups, near, x, y);
      for (const Radial& rd : terms.noseAndLips) AddRadial(o, x, y, rd);
      for (const BrowZone& z : terms.zones) {
        const float k = BrowLiftAt(z, m.down, m.across, browLift, x, y);
        o.x += m.down.x * k;
        o.y += m.down.y * k;
      }
      for (const Radial& rd : terms.eyes) AddRadial(o, x, y, rd);
      const float f = Smoothstep(border / fade);
      o = {o.x * f, o.y * f};
      // Near the crop edge a node moves by at most kEdgeSlope times its distance from the last pixel row or
      // column: the offsets rise from the edge with a bounded slope (no step where a handle is cut by the crop
      // or the frame edge), and no pixel reads from beyond the crop.
      const float edge = kEdgeSlope * std::min(std::min(x, y), std::min(static_cast<float>(width - 1) - x,
                                                                        static_cast<float>(height - 1) - y));
      const float len = std::sqrt(o.x * o.x + o.y * o.y);
      if (!(edge > 0.0f)) continue;
      if (len > edge) o = {o.x * (edge / len), o.y * (edge / len)};
      field[static_cast<size_t>(r) * cols + c] = o;
    }
  });
}

}  // namespace

bool WarpField(int width, int height, const Face& face, const Settings& s, std::vector<Pt>& field, int& cols, int& rows,
               int& spacing) {
  if (!AnyReshape(s)) return false;
  const WarpMeasures m = MeasureForWarp(face);
  std::vector<HandleGroup> groups;
  AddJawGroups(groups, m, face, s);
  AddFeatureGroups(groups, m, face, s);
  const Terms terms = RadialTerms(m, face, s);
  spacing = NodeSpacing(m.W);
  cols = width / spacing + 2;
  rows = height / spacing + 2;
  field.assign(static_cast<size_t>(cols) * static_cast<size_t>(rows), Pt{});
  FillNodes(field, cols, rows, spacing, width, height, groups, terms, m, s.browLift);
  Untangle(field, cols, rows, spacing, width, height);
  return true;
}

namespace {

// The cells of the field whose pixels may move, per row of cells: the span [first, last] of cells with a node
// offset of 0.01 or more either way (first > last for a still row), and how far any pixel reads from itself. A
// pixel keeps its value when its interpolated offset is below 0.01 both ways, which holds for every pixel of a cell
// whose four nodes are below it (the interpolation is a weighted mean of them).
struct MovingCells {
  std::vector<int> first, last;
  float reach = 0;  // the largest offset component
  bool finite = true;
};

MovingCells MovingCellsOf(const std::vector<Pt>& field, int cols, int rows) {
  auto still = [](Pt o) { return std::fabs(o.x) < 0.01f && std::fabs(o.y) < 0.01f; };
  const Pt* F = field.data();
  MovingCells m;
  m.first.assign(static_cast<size_t>(rows), cols);
  m.last.assign(static_cast<size_t>(rows), -1);
  for (int r = 0; r + 1 < rows; ++r) {
    const Pt* a = F + static_cast<size_t>(r) * cols;
    const Pt* b = a + cols;
    for (int c = 0; c + 1 < cols; ++c) {
      if (still(a[c]) && still(a[c + 1]) && still(b[c]) && still(b[c + 1])) continue;
      m.first[r] = std::min(m.first[r], c);
      m.last[r] = c;
    }
  }
  for (const Pt& o : field) {
    if (!std::isfinite(o.x) || !std::isfinite(o.y)) m.finite = false;
    m.reach = std::max(m.reach, std::max(std::fabs(o.x), std::fabs(o.y)));
  }
  return m;
}

// The pixels to visit, row by row ([x0s[y], x1s[y]], empty when x1 < x0), each pixel's cell and its position in
// it, and the rectangle [left, right] x [top, bottom] the visited pixels cover (bottom < 0 when there are none).
struct Visit {
  std::vector<int> x0s, x1s, gx, gy;
  std::vector<float> tx, ty;
  int top = 0, bottom = -1, left = 0, right = -1;
};

Visit VisitOf(const MovingCells& cells, int w, int h, int spacing) {
  Visit v;
  v.x0s.assign(static_cast<size_t>(h), 0);
  v.x1s.assign(static_cast<size_t>(h), -1);
  v.gx.resize(static_cast<size_t>(w));
  v.tx.resize(static_cast<size_t>(w));
  v.gy.resize(static_cast<size_t>(h));
  v.ty.resize(static_cast<size_t>(h));
  const float sp = static_cast<float>(spacing);
  for (int x = 0; x < w; ++x) {
    const float f = static_cast<float>(x) / sp;
    v.gx[x] = static_cast<int>(f);
    v.tx[x] = f - static_cast<float>(v.gx[x]);
  }
  v.top = h;
  v.left = w;
  for (int y = 0; y < h; ++y) {
    const float f = static_cast<float>(y) / sp;
    v.gy[y] = static_cast<int>(f);
    v.ty[y] = f - static_cast<float>(v.gy[y]);
    const int r = v.gy[y];
    if (cells.first[r] > cells.last[r]) continue;
    v.x0s[y] = std::min(w - 1, cells.first[r] * spacing);
    v.x1s[y] = std::min(w - 1, (cells.last[r] + 1) * spacing);
    v.top = std::min(v.top, y);
    v.bottom = y;
    v.left = std::min(v.left, v.x0s[y]);
    v.right = std::max(v.right, v.x1s[y]);
  }
  return v;
}

// The visited pixels of the crop resampled through the field, reading only copies of the source rectangle
// [sx0, sx0 + cw) x [sy0, sy0 + ch) (src), so that rows can be written in any order.
void Resample(Crop& crop, const std::vector<Pt>& field, int cols, const Visit& v, const float* const src[3], int sx0,
              int sy0, int cw) {
  const int w = crop.width, h = crop.height;
  const Pt* F = field.data();
  float* dst[3] = {crop.Y.data(), crop.Cb.data(), crop.Cr.data()};
  const float hiX = static_cast<float>(w) - 1.001f, hiY = static_cast<float>(h) - 1.001f;
  ParallelRows(v.bottom - v.top + 1, [&](int k) {
    const int y = v.top + k;
    if (v.x1s[y] < v.x0s[y]) return;
    const Pt* r0 = F + static_cast<size_t>(v.gy[y]) * cols;
    const Pt* r1 = r0 + cols;
    const float fy = v.ty[y];
    for (int x = v.x0s[y]; x <= v.x1s[y]; ++x) {
      const int c = v.gx[x];
      const float fx = v.tx[x];
      const float ax = r0[c].x + (r0[c + 1].x - r0[c].x) * fx, ay = r0[c].y + (r0[c + 1].y - r0[c].y) * fx;
      const float bx = r1[c].x + (r1[c + 1].x - r1[c].x) * fx, by = r1[c].y + (r1[c + 1].y - r1[c].y) * fx;
      const float ox = ax * (1.0f - fy) + bx * fy, oy = ay * (1.0f - fy) + by * fy;
      if (std::fabs(ox) < 0.01f && std::fabs(oy) < 0.01f) continue;
      // Positions beyond the crop take the edge pixels (stretched, never black); the argument order also sends a
      // NaN offset to the edge instead of into an int conversion.
      const float sx = std::max(0.0f, std::min(hiX, static_cast<float>(x) + ox));
      const float sy = std::max(0.0f, std::min(hiY, static_cast<float>(y) + oy));
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const int x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
      const float u = sx - static_cast<float>(x0), t = sy - static_cast<float>(y0);
      const size_t i00 = static_cast<size_t>(y0 - sy0) * cw + (x0 - sx0), i01 = i00 + (x1 - x0);
      const size_t i10 = static_cast<size_t>(y1 - sy0) * cw + (x0 - sx0), i11 = i10 + (x1 - x0);
      const size_t out = static_cast<size_t>(y) * w + x;
      for (int p = 0; p < 3; ++p) {
        const float* P = src[p];
        const float a = P[i00] + (P[i01] - P[i00]) * u;
        const float b = P[i10] + (P[i11] - P[i10]) * u;
        dst[p][out] = a + (b - a) * t;
      }
    }
  });
}

}  // namespace

void Warp(Crop& crop, const Face& face, const Settings& s) {
  const int w = crop.width, h = crop.height;
  if (w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (crop.Y.size() != n || crop.Cb.size() != n || crop.Cr.size() != n) return;
  std::vector<Pt> field;
  int cols = 0, rows = 0, spacing = 0;
  if (!WarpField(w, h, face, s, field, cols, rows, spacing)) return;

  // Only the cells that move are visited.
  const MovingCells cells = MovingCellsOf(field, cols, rows);
  const Visit v = VisitOf(cells, w, h, spacing);
  if (v.bottom < 0) return;
  // Sources are clamped into the crop, which only brings them nearer the pixel; a field that is not finite may
  // send them anywhere, and then the whole crop is kept.
  const int margin = cells.finite ? static_cast<int>(std::min(cells.reach, static_cast<float>(w + h))) + 2 : w + h;
  const int sx0 = std::max(0, v.left - margin), sx1 = std::min(w - 1, v.right + margin);
  const int sy0 = std::max(0, v.top - margin), sy1 = std::min(h - 1, v.bottom + margin);
  const int cw = sx1 - sx0 + 1, ch = sy1 - sy0 + 1;

  // Every row reads only this copy of the source rectangle, so rows can be written in any order. Spare planes,
  // not zero-filled: every value is copied in, and a fresh crop-size plane costs more in page faults than the copy.
  PooledPlane copy[3];
  std::vector<float>* planes[3] = {&crop.Y, &crop.Cb, &crop.Cr};
  for (int p = 0; p < 3; ++p) copy[p] = PooledPlane::Take(static_cast<size_t>(cw) * ch);
  ParallelRows(ch, [&](int k) {
    for (int p = 0; p < 3; ++p) {
      const float* from = planes[p]->data() + static_cast<size_t>(sy0 + k) * w + sx0;
      std::copy(from, from + cw, copy[p].data() + static_cast<size_t>(k) * cw);
    }
  });
  const float* src[3] = {copy[0].data(), copy[1].data(), copy[2].data()};
  Resample(crop, field, cols, v, src, sx0, sy0, cw);
}

}  // namespace brivana
