// Small pieces the retouch tests share: the settings that change nothing, plain crops, crop comparison and a
// point-in-polygon test.
#pragma once

#include <cstddef>
#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Settings.h"
#include "plugin/retouch/Crop.h"

namespace brivana::testing {

// Every slider at the value that changes nothing.
inline Settings Neutral() {
  Settings s;
  s.smooth = 0;
  s.texture = 1;
  s.evenSkinTone = 0;
  s.darkCircles = 0;
  return s;
}

// A w x h crop of one colour.
inline Crop Uniform(int w, int h, float y, float cb, float cr) {
  Crop c;
  c.width = w;
  c.height = h;
  c.Y.assign(static_cast<size_t>(w) * h, y);
  c.Cb.assign(c.Y.size(), cb);
  c.Cr.assign(c.Y.size(), cr);
  return c;
}

inline bool Same(const Crop& a, const Crop& b) { return a.Y == b.Y && a.Cb == b.Cb && a.Cr == b.Cr; }

// Even-odd rule.
inline bool Inside(Pt p, const std::vector<Pt>& poly) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
        p.x < poly[i].x + (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y)) {
      in = !in;
    }
  }
  return in;
}

}  // namespace brivana::testing
