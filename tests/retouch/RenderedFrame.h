// Sample photographs as 8-bit host frames, rendered through the compositor, and the faces face finding sees in
// them: the real-face checks of the reshape and the Looks measure their effect this way.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/TestFrames.h"
#include "plugin/host/Controls.h"
#include "plugin/host/ControlValues.h"
#include "plugin/host/FindFaces.h"
#include "plugin/host/Looks.h"
#include "plugin/host/Process.h"
#include "retouch/FaceFixture.h"

namespace brivana::testing {

// The photograph in an 8-bit ARGB frame; a frame of 1 x 1 when it cannot be read.
inline test::Frame PhotoFrame(const std::string& file) {
  const Photo photo = LoadPhoto(SamplePath(file));
  if (photo.width == 0) return test::Frame(1, 1, kFmtArgb8);
  test::Frame f(photo.width, photo.height, kFmtArgb8);
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      const float* p = &photo.rgb[(static_cast<size_t>(y) * photo.width + x) * 3];
      f.Set(x, y, p[0], p[1], p[2]);
    }
  return f;
}

inline std::vector<Face> FacesOf(const test::Frame& f) { return FindFaces(f.layer, f.fmt, nullptr, nullptr, true); }

// The frame rendered with these settings, for the given faces, without filter or stabilisation.
inline test::Frame Render(const test::Frame& src, const Settings& s, const std::vector<Face>& faces) {
  test::Frame dst(src.layer.width, src.layer.height, src.fmt);
  Options o;
  o.stabilize = 0;
  o.filter = 0;
  Process(src.layer, dst.layer, src.fmt, s, o, {}, {}, &faces);
  return dst;
}

// The settings the controls give once a Look preset has been picked over the default controls.
inline Settings LookSettings(int32_t look) {
  std::vector<PF_ParamDef> defs(kParamCount);
  for (const Control& c : Controls()) FillParamDef(c, defs[c.position]);
  for (const SliderValue& v : LookValues(look)) defs[v.position].u.fs_d.value = v.value;
  std::vector<const PF_ParamDef*> params;
  for (PF_ParamDef& d : defs) params.push_back(&d);
  return BuildSettings(params.data());
}

inline Pt Centre(const Face& f) {
  Pt c;
  for (const Pt& p : f.jaw) c = {c.x + p.x, c.y + p.y};
  const float n = static_cast<float>(std::max<size_t>(1, f.jaw.size()));
  return {c.x / n, c.y / n};
}

// The face of the list nearest to where `to` is; an empty face when the list is empty.
inline Face Nearest(const std::vector<Face>& faces, const Face& to) {
  Face best;
  float d = INFINITY;
  const Pt c = Centre(to);
  for (const Face& f : faces) {
    const Pt fc = Centre(f);
    const float e = std::hypot(fc.x - c.x, fc.y - c.y);
    if (e < d) {
      d = e;
      best = f;
    }
  }
  return best;
}

}  // namespace brivana::testing
