// The reshape warp never folds the picture over itself: on the recorded faces of the sample photographs (and on
// copies of them cut by the frame edge), for every reshape slider at both ends and half-way, every Look, all sliders
// at their ends together and the Forehead Height extremes, the resampling map's Jacobian determinant stays well
// above 0 over the whole crop, and near the crop's edge the offsets rise with a bounded slope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Warp.h"
#include "retouch/RenderedFrame.h"

namespace brivana {
namespace {

using testing::FixturePath;
using testing::LoadFaces;
using testing::LookSettings;
using testing::ReadText;

// A face in its frame.
struct Shot {
  std::string name;
  Face face;
  int width = 0, height = 0;
};

int JsonInt(const std::string& text, const char* key) {
  const size_t k = text.find(std::string("\"") + key + "\"");
  if (k == std::string::npos) return 0;
  return std::atoi(text.c_str() + text.find(':', k) + 1);
}

Face Moved(Face f, float dx, float dy) {
  for (std::vector<Pt>* set : {&f.jaw, &f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.outerLips, &f.innerLips,
                               &f.nose, &f.leftIris, &f.rightIris}) {
    for (Pt& p : *set) p = {p.x + dx, p.y + dy};
  }
  return f;
}

// Every recorded face, and two copies of the first face of each photograph moved so that the frame's left edge
// runs through its far cheek and the top edge through its forehead.
std::vector<Shot> Shots() {
  std::vector<Shot> shots;
  for (const char* photo : {"astronaut", "obama-1080p", "obama_and_biden", "obama_partial_face", "two_people"}) {
    const std::string text = ReadText(FixturePath(photo));
    const int w = JsonInt(text, "width"), h = JsonInt(text, "height");
    const std::vector<Face> faces = LoadFaces(FixturePath(photo));
    for (size_t i = 0; i < faces.size(); ++i)
      shots.push_back({std::string(photo) + " " + std::to_string(i + 1), faces[i], w, h});
    if (faces.empty()) continue;
    const FaceGeometry g = MeasureFace(faces[0], 0.5f);
    float left = 1e9f;
    for (const Pt& p : faces[0].jaw) left = std::min(left, p.x);
    shots.push_back({std::string(photo) + " cut left", Moved(faces[0], -(left + 0.3f * g.faceWidth), 0), w, h});
    shots.push_back(
        {std::string(photo) + " cut top", Moved(faces[0], 0, -(g.browCenter.y - 0.3f * g.faceHeight)), w, h});
  }
  return shots;
}

struct Slider {
  const char* name;
  float Settings::*field;
  float low;  // the bottom of the slider's range
};
const Slider kSliders[] = {
    {"Slim Face", &Settings::slimFace, 0},       {"Slim Cheeks", &Settings::slimCheeks, 0},
    {"V-Shape Jaw", &Settings::vShapeJaw, 0},    {"Chin Length", &Settings::chinLength, -1},
    {"Double Chin", &Settings::doubleChin, 0},   {"Forehead", &Settings::forehead, -1},
    {"Enlarge Eyes", &Settings::enlargeEyes, 0}, {"Eye Distance", &Settings::eyeDistance, -1},
    {"Eye Tilt", &Settings::eyeTilt, -1},        {"Brow Lift", &Settings::browLift, -1},
    {"Slim Nose", &Settings::slimNose, 0},       {"Nose Size", &Settings::noseSize, -1},
    {"Lip Size", &Settings::lipSize, -1},        {"Smile", &Settings::smile, -1},
};

struct Config {
  std::string name;
  Settings s;
};

// Every reshape slider at one end of its range: its top, or its bottom where that is below 0.
Settings AllAtEnds(bool bottoms, float foreheadHeight) {
  Settings s;
  for (const Slider& sl : kSliders) s.*sl.field = bottoms && sl.low < 0 ? sl.low : 1.0f;
  s.foreheadHeight = foreheadHeight;
  return s;
}

std::vector<Config> Configs() {
  std::vector<Config> configs;
  for (const Slider& sl : kSliders) {
    for (float v : {-1.0f, -0.5f, 0.5f, 1.0f}) {
      if (v < sl.low) continue;
      Settings s;
      s.*sl.field = v;
      configs.push_back({std::string(sl.name) + " " + std::to_string(static_cast<int>(v * 100)), s});
    }
  }
  const std::pair<const char*, int> looks[] = {{"Natural", kLookNatural},
                                               {"Soft Glam", kLookSoftGlam},
                                               {"Men", kLookMen},
                                               {"Interview", kLookInterview},
                                               {"Beauty Ad", kLookBeautyAd}};
  for (const auto& [name, look] : looks) configs.push_back({std::string("Look ") + name, LookSettings(look)});
  for (float fh : {0.0f, 0.5f, 1.0f}) {
    const std::string at = " at Forehead Height " + std::to_string(static_cast<int>(fh * 100));
    configs.push_back({"all at their tops" + at, AllAtEnds(false, fh)});
    configs.push_back({"all at their bottoms" + at, AllAtEnds(true, fh)});
    if (fh == 0.5f) continue;
    for (float v : {-1.0f, 1.0f}) {
      Settings s;
      s.forehead = v;
      s.foreheadHeight = fh;
      configs.push_back({"Forehead " + std::to_string(static_cast<int>(v * 100)) + at, s});
    }
  }
  return configs;
}

// The field over the crop the compositor cuts for this face with these settings.
struct Built {
  int width = 0, height = 0;
  std::vector<Pt> nodes;
  int cols = 0, rows = 0, spacing = 0;
  bool built = false;
  int x0 = 0, y0 = 0;  // the crop's place in the frame
  Pt At(int c, int r) const { return nodes[static_cast<size_t>(r) * cols + c]; }
  // The offset at a frame position, interpolated as the resampling does.
  Pt Sample(Pt frame) const {
    const float fx = (frame.x - x0) / spacing, fy = (frame.y - y0) / spacing;
    const int gx = static_cast<int>(fx), gy = static_cast<int>(fy);
    const float tx = fx - gx, ty = fy - gy;
    const Pt a = At(gx, gy), b = At(gx + 1, gy), c = At(gx, gy + 1), d = At(gx + 1, gy + 1);
    return {(a.x * (1 - tx) + b.x * tx) * (1 - ty) + (c.x * (1 - tx) + d.x * tx) * ty,
            (a.y * (1 - tx) + b.y * tx) * (1 - ty) + (c.y * (1 - tx) + d.y * tx) * ty};
  }
};

Built Build(const Shot& shot, const Settings& s) {
  const RegionBox box = FaceRegionBox(shot.face, s);
  const float b[4] = {box.x0, box.y0, box.x1, box.y1};
  const CropRect r = CropRectOf(b, shot.width, shot.height);
  Built f;
  f.width = r.x1 - r.x0;
  f.height = r.y1 - r.y0;
  f.x0 = r.x0;
  f.y0 = r.y0;
  if (!CropWorthRetouching(r)) return f;
  f.built = WarpField(f.width, f.height, FaceInCrop(shot.face, r.x0, r.y0), s, f.nodes, f.cols, f.rows, f.spacing);
  return f;
}

// The smallest Jacobian determinant of the resampling map x -> x + offset(x) over the cells holding crop pixels;
// the map is bilinear in each cell, so the determinant there is smallest at one of its corners.
float MinJacobian(const Built& f) {
  if (!f.built) return 1;
  const float sp = static_cast<float>(f.spacing);
  float lo = 1e30f;
  for (int r = 0; r + 1 < f.rows && r * f.spacing <= f.height - 1; ++r)
    for (int c = 0; c + 1 < f.cols && c * f.spacing <= f.width - 1; ++c) {
      const Pt p00 = f.At(c, r), p10 = f.At(c + 1, r), p01 = f.At(c, r + 1), p11 = f.At(c + 1, r + 1);
      const Pt u[2] = {{sp + p10.x - p00.x, p10.y - p00.y}, {sp + p11.x - p01.x, p11.y - p01.y}};
      const Pt v[2] = {{p01.x - p00.x, sp + p01.y - p00.y}, {p11.x - p10.x, sp + p11.y - p10.y}};
      for (const Pt& a : u)
        for (const Pt& d : v) {
          const float det = a.x * d.y - a.y * d.x;
          lo = std::isnan(det) ? -INFINITY : std::min(lo, det);  // NaN counts as a fold
        }
    }
  return lo / (sp * sp);
}

// How steeply the offsets rise from the crop's edge: the largest ratio of a node's offset length to its distance
// from the nearest edge pixel row or column, over the nodes inside the crop. A step at the edge (an offset of many
// pixels a pixel or two inside) shows as a ratio far above 1.
float EdgeSlope(const Built& f) {
  if (!f.built) return 0;
  float steepest = 0;
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.cols; ++c) {
      const float x = static_cast<float>(c * f.spacing), y = static_cast<float>(r * f.spacing);
      const float m = std::min(std::min(x, y), std::min(f.width - 1 - x, f.height - 1 - y));
      const Pt o = f.At(c, r);
      const float len = std::hypot(o.x, o.y);
      if (len == 0) continue;
      steepest = std::max(steepest, m > 0 ? len / m : INFINITY);
    }
  return steepest;
}

// The Jacobian table: one row per face and slider setting. At or below 0 the picture is folded (content torn or
// repeated); 0.2 still allows a squeeze to a fifth.
TEST(WarpFold, JacobianStaysAboveAFifthEverywhereInTheCrop) {
  const std::vector<Shot> shots = Shots();
  ASSERT_EQ(shots.size(), 8u + 2u * 5u) << "recorded faces missing";
  for (const Config& c : Configs()) {
    float lo = 1e30f;
    std::string where;
    for (const Shot& shot : shots) {
      const float det = MinJacobian(Build(shot, c.s));
      EXPECT_GE(det, 0.2f) << c.name << " on " << shot.name;
      if (det < lo) {
        lo = det;
        where = shot.name;
      }
    }
    std::printf("%-44s min Jacobian %7.3f (%s)\n", c.name.c_str(), lo, where.c_str());
  }
}

// Where the crop cuts through what the warp moves (a face cut by the frame edge, the forehead at Forehead Height 0),
// the offsets still rise from the crop edge gradually: no node moves by more than 0.35 pixel per pixel of its
// distance from the edge.
TEST(WarpFold, OffsetsRiseGentlyFromTheCropEdge) {
  Settings slim, forehead, all = AllAtEnds(false, 0.0f);
  slim.slimFace = 1;
  forehead.forehead = 1;
  forehead.foreheadHeight = 0;
  Settings shorter = forehead;
  shorter.forehead = -1;
  const struct {
    const char* name;
    Settings s;
  } configs[] = {{"Slim Face 100", slim},
                 {"Forehead 100 at Forehead Height 0", forehead},
                 {"Forehead -100 at Forehead Height 0", shorter},
                 {"all at their tops at Forehead Height 0", all}};
  for (const auto& c : configs) {
    float steepest = 0;
    for (const Shot& shot : Shots()) {
      const float slope = EdgeSlope(Build(shot, c.s));
      EXPECT_LE(slope, 0.35f) << c.name << " on " << shot.name;
      steepest = std::max(steepest, slope);
    }
    std::printf("%-44s offset per pixel from the crop edge at most %.3f\n", c.name, steepest);
  }
}

// Forehead Height shapes only the skin mask: the Forehead slider moves the top of the forehead by as much at
// Forehead Height 0 (whose crop would end lower) and 1 as at the default 0.5.
TEST(WarpFold, ForeheadMovesAlikeAtEveryForeheadHeight) {
  for (const Shot& shot : Shots()) {
    if (shot.name.find("cut") != std::string::npos) continue;
    const FaceGeometry g = MeasureFace(shot.face, 0.5f);
    const Pt top = g.outline[g.outline.size() - 8];  // the middle of the forehead arc
    for (float v : {-1.0f, 1.0f}) {
      Settings s;
      s.forehead = v;
      const Built at = Build(shot, s);
      ASSERT_TRUE(at.built);
      const Pt usual = at.Sample(top);
      for (float fh : {0.0f, 1.0f}) {
        s.foreheadHeight = fh;
        const Pt o = Build(shot, s).Sample(top);
        EXPECT_NEAR(std::hypot(o.x, o.y), std::hypot(usual.x, usual.y), 0.05f * std::hypot(usual.x, usual.y))
            << shot.name << ", Forehead " << v << " at Forehead Height " << fh;
      }
    }
  }
}

}  // namespace
}  // namespace brivana
