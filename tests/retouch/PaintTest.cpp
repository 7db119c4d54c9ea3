#include "plugin/retouch/Paint.h"

#include <gtest/gtest.h>

#include <cmath>

#include "retouch/PlaneRefs.h"

namespace brivana {
namespace {

using test::Plane;
using test::RandomPlane;

// Even-odd point-in-polygon test of one point, independent of any scan line.
bool Inside(const std::vector<Pt>& poly, double px, double py) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((py < yi) != (py < yj) && px <= xi + (xj - xi) * (py - yi) / (yj - yi)) in = !in;
  }
  return in;
}

TEST(FillPolygonTest, MatchesPointInPolygonAtEveryPixelCentre) {
  uint32_t seed = 1;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (const auto& size : {std::pair<int, int>{1, 1}, {2, 3}, {31, 17}, {64, 64}}) {
    const int w = size.first, h = size.second;
    for (int n : {3, 4, 7, 12, 40}) {  // random polygons: concave, self-crossing, partly off the plane
      std::vector<Pt> poly(n);
      for (Pt& p : poly) p = Pt{next(-0.4f * w, 1.4f * w), next(-0.4f * h, 1.4f * h)};
      Plane p = RandomPlane(w, h, n, -1, 0);  // a background the value cannot be confused with
      const Plane before = p;
      fillPolygon(ViewOf(p, w, h), poly, 0.75f);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          ASSERT_EQ(p[i], Inside(poly, x + 0.5, y + 0.5) ? 0.75f : before[i])
              << w << " x " << h << ", " << n << " vertices, pixel " << x << "," << y;
        }
    }
  }
}

TEST(FillPolygonTest, PixelCentresOnTheCrossingsAreFilled) {
  const int w = 6, h = 3;
  struct Case {
    std::vector<Pt> poly;
    Plane row;  // every row of the result
  };
  const Case cases[] = {
      // Left and right edges exactly through centres 1.5 and 3.5: both ends are inside.
      {{{1.5f, -1}, {3.5f, -1}, {3.5f, 9}, {1.5f, 9}}, {0, 1, 1, 1, 0, 0}},
      {{{1.5f, -1}, {3.4f, -1}, {3.4f, 9}, {1.5f, 9}}, {0, 1, 1, 0, 0, 0}},
      {{{1.6f, -1}, {3.5f, -1}, {3.5f, 9}, {1.6f, 9}}, {0, 0, 1, 1, 0, 0}},
      // Far beyond the plane on both sides: every column, clipped.
      {{{-1e30f, -1}, {1e30f, -1}, {1e30f, 9}, {-1e30f, 9}}, {1, 1, 1, 1, 1, 1}},
      // Two vertices, or a sliver between two centres: nothing.
      {{{0, 0}, {6, 3}}, {0, 0, 0, 0, 0, 0}},
      {{{2.6f, -1}, {3.4f, -1}, {3.4f, 9}, {2.6f, 9}}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Plane p(static_cast<size_t>(w) * h, 0.0f);
    fillPolygon(ViewOf(p, w, h), c.poly, 1.0f);
    for (int y = 0; y < h; ++y) EXPECT_EQ(Plane(p.begin() + y * w, p.begin() + (y + 1) * w), c.row) << "row " << y;
  }
}

// The stamp at one pixel, straight from the definition, in double.
double Stamp(int x, int y, Pt c, double angle, double rx, double ry) {
  const double dx = x + 0.5 - c.x, dy = y + 0.5 - c.y;
  const double u = (dx * std::cos(angle) + dy * std::sin(angle)) / rx;
  const double v = (-dx * std::sin(angle) + dy * std::cos(angle)) / ry;
  const double t = std::min(std::max((1 - std::sqrt(u * u + v * v)) / 0.7, 0.0), 1.0);
  return t * t * (3 - 2 * t);
}

TEST(StampEllipseTest, MaxCombinesTheSoftEllipseEverywhere) {
  const int w = 40, h = 30;
  struct Case {
    Pt centre;
    double angle;
    float rx, ry;
  };
  const Case cases[] = {
      {{20, 15}, 0, 8, 5},     {{20.3f, 14.8f}, 0.6, 12, 4}, {{-5, 10}, 0.2, 9, 6},  // centre off the left, rim inside
      {{45, 35}, 2.0, 10, 10}, {{0, 0}, -1.0, 0.7f, 3},      {{200, 10}, 0, 5, 5},   // wholly outside: nothing
  };
  for (const Case& c : cases) {
    Plane p = RandomPlane(w, h, 9);
    p[0] = 1.0f;  // a pixel already at 1 stays 1
    const Plane before = p;
    const Pt axis{static_cast<float>(std::cos(c.angle)), static_cast<float>(std::sin(c.angle))};
    stampEllipse(ViewOf(p, w, h), c.centre, axis, c.rx, c.ry);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        ASSERT_NEAR(p[i], std::max<double>(before[i], Stamp(x, y, c.centre, c.angle, c.rx, c.ry)), 2e-6)
            << "centre " << c.centre.x << "," << c.centre.y << " pixel " << x << "," << y;
      }
    EXPECT_EQ(p[0], 1.0f);
  }
}

TEST(StampEllipseTest, CoreIsOneAndDegenerateEllipsesPaintNothing) {
  const int w = 21, h = 21;
  Plane p(static_cast<size_t>(w) * h, 0.0f);
  stampEllipse(ViewOf(p, w, h), Pt{10.5f, 10.5f}, Pt{1, 0}, 10, 10);
  EXPECT_EQ(p[10 * w + 10], 1.0f);  // inside 30 % of the radius
  EXPECT_EQ(p[10 * w + 12], 1.0f);
  EXPECT_EQ(p[10 * w + 0], 0.0f);  // at the rim
  for (float r : {0.0f, -3.0f, NAN}) {
    Plane q(static_cast<size_t>(w) * h, 0.0f);
    stampEllipse(ViewOf(q, w, h), Pt{10, 10}, Pt{1, 0}, r, 5);
    stampEllipse(ViewOf(q, w, h), Pt{10, 10}, Pt{1, 0}, 5, r);
    EXPECT_EQ(q, Plane(static_cast<size_t>(w) * h, 0.0f)) << r;
  }
  // Centres that are not numbers or lie far beyond the int range paint nothing (and convert nothing out of range).
  for (const Pt c : {Pt{NAN, 10}, Pt{10, NAN}, Pt{1e30f, 1e30f}, Pt{-1e30f, 5}}) {
    Plane q(static_cast<size_t>(w) * h, 0.0f);
    stampEllipse(ViewOf(q, w, h), c, Pt{1, 0}, 5, 5);
    EXPECT_EQ(q, Plane(static_cast<size_t>(w) * h, 0.0f)) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace brivana
