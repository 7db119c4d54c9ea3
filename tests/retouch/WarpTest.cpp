// The reshape warp: when it runs at all, the grid it builds, the border that never moves, the features each slider
// needs, the direction each slider moves content, and the backward resampling through the field.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Warp.h"
#include "retouch/CropFixture.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::MakeFace;
using testing::MakeScene;
using testing::Neutral;
using testing::Same;

struct Slider {
  const char* name;
  float Settings::*field;
};
const Slider kReshape[] = {{"slimFace", &Settings::slimFace},       {"slimCheeks", &Settings::slimCheeks},
                           {"vShapeJaw", &Settings::vShapeJaw},     {"chinLength", &Settings::chinLength},
                           {"doubleChin", &Settings::doubleChin},   {"slimNose", &Settings::slimNose},
                           {"noseSize", &Settings::noseSize},       {"enlargeEyes", &Settings::enlargeEyes},
                           {"eyeDistance", &Settings::eyeDistance}, {"eyeTilt", &Settings::eyeTilt},
                           {"lipSize", &Settings::lipSize},         {"smile", &Settings::smile},
                           {"forehead", &Settings::forehead},       {"browLift", &Settings::browLift}};

Settings With(const char* name, float value) {
  Settings s = Neutral();
  for (const Slider& sl : kReshape) {
    if (std::string(sl.name) == name) s.*sl.field = value;
  }
  return s;
}

struct Field {
  std::vector<Pt> nodes;
  int cols = 0, rows = 0, spacing = 0;
  bool built = false;
  Pt At(int c, int r) const { return nodes[static_cast<size_t>(r) * cols + c]; }
  // The offset at a crop position, interpolated as the resampling does.
  Pt Sample(float x, float y) const {
    const float fx = x / spacing, fy = y / spacing;
    const int gx = static_cast<int>(fx), gy = static_cast<int>(fy);
    const float tx = fx - gx, ty = fy - gy;
    const Pt a = At(gx, gy), b = At(gx + 1, gy), c = At(gx, gy + 1), d = At(gx + 1, gy + 1);
    const float ax = a.x + (b.x - a.x) * tx, ay = a.y + (b.y - a.y) * tx;
    const float bx = c.x + (d.x - c.x) * tx, by = c.y + (d.y - c.y) * tx;
    return {ax * (1 - ty) + bx * ty, ay * (1 - ty) + by * ty};
  }
  bool AllZero() const {
    for (const Pt& p : nodes) {
      if (p.x != 0 || p.y != 0) return false;
    }
    return true;
  }
};

Field Build(int w, int h, const Face& face, const Settings& s) {
  Field f;
  f.built = WarpField(w, h, face, s, f.nodes, f.cols, f.rows, f.spacing);
  return f;
}

// A crop whose Y holds its column, Cb its row and Cr a constant: a bilinear sample of it at (sx, sy) is (sx, sy).
Crop Ramp(int w, int h) {
  Crop c;
  c.width = w;
  c.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      c.Y.push_back(static_cast<float>(x));
      c.Cb.push_back(static_cast<float>(y));
      c.Cr.push_back(0.25f);
    }
  return c;
}

TEST(WarpField, NoReshapeSliderBuildsNothingAndLeavesTheCropAlone) {
  auto scene = MakeScene(200);
  Settings others;  // the defaults, with every non-reshape control moved
  others.foreheadHeight = 1;
  others.smooth = 1;
  others.maskExpand = 1;
  others.lips = 1;
  others.eyeliner = 1;
  for (const Settings& s : {Neutral(), others}) {
    std::vector<Pt> nodes(3, Pt{7, 7});
    int cols = -1, rows = -1, spacing = -1;
    EXPECT_FALSE(WarpField(scene.crop.width, scene.crop.height, scene.face, s, nodes, cols, rows, spacing));
    EXPECT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].x, 7);
    EXPECT_EQ(cols, -1);
    EXPECT_EQ(rows, -1);
    EXPECT_EQ(spacing, -1);
    const Crop before = scene.crop;
    Warp(scene.crop, scene.face, s);
    EXPECT_TRUE(Same(scene.crop, before));
  }
}

TEST(WarpField, GridSpacingFollowsTheFaceWidth) {
  struct Case {
    float faceWidth;
    int w, h, spacing, cols, rows;
  } cases[] = {{100, 150, 200, 2, 77, 102},
               {300, 300, 300, 3, 102, 102},
               {1000, 121, 13, 12, 12, 3},
               {400, 400, 500, 5, 82, 102},
               {23, 10, 10, 2, 7, 7}};
  for (const Case& c : cases) {
    const Field f = Build(c.w, c.h, MakeFace(c.w / 2.0f, c.h / 2.0f, c.faceWidth), With("slimFace", 0.5f));
    ASSERT_TRUE(f.built);
    EXPECT_EQ(f.spacing, c.spacing) << c.faceWidth;
    EXPECT_EQ(f.cols, c.cols) << c.faceWidth;
    EXPECT_EQ(f.rows, c.rows) << c.faceWidth;
    EXPECT_EQ(f.nodes.size(), static_cast<size_t>(c.cols) * c.rows);
  }
}

// For every slider in both directions, on a face that fills its crop to the edges: the field moves something, the
// nodes on and beyond the crop edges are exactly zero, and the top row and left column of the crop keep their
// values while the warp changes the crop.
TEST(WarpField, EveryReshapeSliderMovesContentButNeverTheCropEdge) {
  const int w = 150, h = 170;
  const Face face = MakeFace(75, 60, 140);  // jaw, chin and forehead reach the crop edges
  for (const Slider& sl : kReshape) {
    for (float v : {1.0f, -1.0f}) {
      SCOPED_TRACE(std::string(sl.name) + " " + std::to_string(v));
      const Settings s = With(sl.name, v);
      const Field f = Build(w, h, face, s);
      ASSERT_TRUE(f.built);
      EXPECT_FALSE(f.AllZero());
      for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
          const float x = static_cast<float>(c * f.spacing), y = static_cast<float>(r * f.spacing);
          if (x <= 0 || y <= 0 || x >= w || y >= h) {
            ASSERT_EQ(f.At(c, r).x, 0.0f) << c << "," << r;
            ASSERT_EQ(f.At(c, r).y, 0.0f) << c << "," << r;
          }
        }
      Crop crop = Ramp(w, h);
      const Crop before = crop;
      Warp(crop, face, s);
      EXPECT_FALSE(Same(crop, before));
      for (int x = 0; x < w; ++x) ASSERT_EQ(crop.Y[x], before.Y[x]) << "top row, column " << x;
      for (int y = 0; y < h; ++y) {
        const size_t left = static_cast<size_t>(y) * w;
        ASSERT_EQ(crop.Cb[left], before.Cb[left]) << "left column, row " << y;
      }
      // Near the right and bottom edges the fade keeps the motion small.
      for (int y = 0; y < h; ++y) ASSERT_LT(std::fabs(crop.Y[static_cast<size_t>(y) * w + w - 1] - (w - 1)), 1.0f);
      for (int x = 0; x < w; ++x) ASSERT_LT(std::fabs(crop.Cb[static_cast<size_t>(h - 1) * w + x] - (h - 1)), 1.0f);
    }
  }
}

// The backward mapping: output pixel (x, y) holds the input at (x, y) + offset, bilinearly sampled, with the source
// clamped to [0, size - 1.001], and pixels whose offset is below 0.01 keep their value. A face far larger than its
// crop sends some sources past the crop edges.
TEST(Warp, OutputTakesTheInputAtTheOffsetPositionClampedToTheCrop) {
  struct Case {
    int w, h;
    Face face;
    Settings s;
  } cases[] = {{120, 140, MakeFace(60, 50, 100), With("enlargeEyes", 1)},
               {120, 140, MakeFace(60, 50, 100), With("smile", -1)},
               {60, 50, MakeFace(160, 25, 300), With("slimFace", 1)}};
  for (const Case& c : cases) {
    const Field f = Build(c.w, c.h, c.face, c.s);
    Crop crop = Ramp(c.w, c.h);
    Warp(crop, c.face, c.s);
    int clamped = 0, moved = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const Pt o = f.Sample(static_cast<float>(x), static_cast<float>(y));
        const size_t i = static_cast<size_t>(y) * c.w + x;
        if (std::fabs(o.x) < 0.01f && std::fabs(o.y) < 0.01f) {
          ASSERT_EQ(crop.Y[i], static_cast<float>(x));
          ASSERT_EQ(crop.Cb[i], static_cast<float>(y));
          continue;
        }
        ++moved;
        const float sx = x + o.x, sy = y + o.y;
        if (sx < 0 || sy < 0 || sx > c.w - 1.001f || sy > c.h - 1.001f) ++clamped;
        ASSERT_NEAR(crop.Y[i], std::fmin(std::fmax(sx, 0.0f), c.w - 1.001f), 2e-3f) << x << "," << y;
        ASSERT_NEAR(crop.Cb[i], std::fmin(std::fmax(sy, 0.0f), c.h - 1.001f), 2e-3f) << x << "," << y;
        ASSERT_NEAR(crop.Cr[i], 0.25f, 1e-6f);
      }
    EXPECT_GT(moved, 100);
    if (c.w == 60) {
      EXPECT_GT(clamped, 0);
    }
  }
}

// Where each slider moves content, read off the field at a probe point: content moves by -offset, so a positive
// offset along an axis means the content there moves the other way.
TEST(WarpField, SlidersMoveContentTheWayTheirNamesSay) {
  const int w = 300, h = 400;
  const float cx = 150, cy = 150, fw = 200;  // face width 200: chin at cy + 174, brows about 26 above the eye line
  const Face face = MakeFace(cx, cy, fw);
  const FaceGeometry g = MeasureFace(face, 0.5f);
  Pt cornerLeft = face.outerLips[0], cornerRight = face.outerLips[0];
  for (const Pt& p : face.outerLips) {
    if (p.x < cornerLeft.x) cornerLeft = p;
    if (p.x > cornerRight.x) cornerRight = p;
  }
  const Pt leftJaw = face.jaw[16];  // image-left side of the jaw, half-way down
  struct Case {
    const char* slider;
    float value;
    Pt probe;
    float dirX, dirY;  // the direction the content at the probe should move
  } cases[] = {
      {"slimFace", 1, leftJaw, 1, 0},  // the left jaw moves right, towards the centre
      {"slimFace", -1, leftJaw, -1, 0},
      {"smile", 1, cornerLeft, 0, -1},  // mouth corners up
      {"smile", 1, cornerRight, 0, -1},
      {"smile", -1, cornerRight, 0, 1},
      {"chinLength", -1, g.chin, 0, -1},  // a shorter chin: the chin moves up
      {"chinLength", 1, g.chin, 0, 1},
      {"doubleChin", 1, {g.chin.x, g.chin.y + 0.17f * g.faceHeight}, 0, -1},
      {"browLift", 1, {cx - 0.21f * fw, cy - 0.14f * fw}, 0, -1},  // brows up
      {"forehead", 1, g.outline[30], 0, -1},                       // the hairline up
      {"eyeDistance", 1, {cx - 0.2f * fw, cy}, -1, 0},             // the left eye moves left, away from the other
      {"eyeDistance", 1, {cx + 0.2f * fw, cy}, 1, 0},
      {"enlargeEyes", 1, {cx - 0.1f * fw, cy}, 1, 0},             // the eye's inner half moves outwards from its centre
      {"lipSize", 1, {cx, cy + 0.55f * fw - 0.06f * fw}, 0, -1},  // the upper lip moves up from the mouth centre
      {"noseSize", -1, {cx + 0.06f * fw, cy + 0.25f * fw}, -1, 0},  // a smaller nose: its side moves in
      {"slimNose", 1, {cx + 0.07f * fw, cy + 0.25f * fw}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.slider) + " " + std::to_string(c.value));
    const Field f = Build(w, h, face, With(c.slider, c.value));
    const Pt o = f.Sample(c.probe.x, c.probe.y);
    const float along = -(o.x * c.dirX + o.y * c.dirY);
    EXPECT_GT(along, 0.3f) << "offset " << o.x << "," << o.y;
  }
  // Eye Tilt lifts the outer corners and lowers the inner ones.
  const Field tilt = Build(w, h, face, With("eyeTilt", 1));
  const std::vector<Pt> lid = UpperLid(face.leftEye, g);
  EXPECT_GT(tilt.Sample(lid.back().x, lid.back().y).y, 0.3f);
  EXPECT_LT(tilt.Sample(lid.front().x, lid.front().y).y, -0.2f);
}

TEST(WarpField, RadialTermsHoldTheirCentreStill) {
  // Centres placed exactly on grid nodes (spacing 2 for a face 100 wide).
  Face face = MakeFace(100, 100, 100);
  face.leftEye = testing::EllipsePoints(80, 100, 9, 3.5f, 4, 0);
  face.nose = {{96, 120}, {104, 120}, {100, 116}, {100, 124}};
  face.outerLips = {{90, 156}, {110, 156}, {100, 152}, {100, 160}};
  const struct {
    const char* slider;
    Pt centre;
  } cases[] = {{"enlargeEyes", {80, 100}}, {"noseSize", {100, 120}}, {"lipSize", {100, 156}}};
  for (const auto& c : cases) {
    const Field f = Build(200, 200, face, With(c.slider, 1));
    const Pt at = f.At(static_cast<int>(c.centre.x) / 2, static_cast<int>(c.centre.y) / 2);
    EXPECT_LT(std::hypot(at.x, at.y), 1e-4f) << c.slider;
    // Two pixels to the right the content comes from nearer the centre: a magnification.
    EXPECT_LT(f.At(static_cast<int>(c.centre.x) / 2 + 1, static_cast<int>(c.centre.y) / 2).x, 0.0f) << c.slider;
  }
}

// Each feature-driven slider needs enough points of its feature; with one point fewer it does nothing at all.
TEST(WarpField, SlidersWithTooFewFeaturePointsDoNothing) {
  struct Case {
    const char* slider;
    std::vector<std::vector<Pt> Face::*> sets;
    size_t enough;
  } cases[] = {
      {"smile", {&Face::outerLips}, 4},
      {"lipSize", {&Face::outerLips}, 4},
      {"noseSize", {&Face::nose}, 3},
      {"slimNose", {&Face::nose}, 2},  // one nose point is the nose centre itself: no motion
      {"eyeDistance", {&Face::leftEye, &Face::rightEye}, 4},
      {"eyeTilt", {&Face::leftEye, &Face::rightEye}, 4},
      {"enlargeEyes", {&Face::leftEye, &Face::rightEye}, 3},
      {"browLift", {&Face::leftBrow, &Face::rightBrow}, 3},
      {"browLift", {&Face::leftEye, &Face::rightEye}, 3},
  };
  for (const Case& c : cases) {
    for (size_t count : {c.enough - 1, c.enough}) {
      SCOPED_TRACE(std::string(c.slider) + " with " + std::to_string(count) + " points");
      Face face = MakeFace(100, 100, 120);
      for (auto set : c.sets) {
        std::vector<Pt>& pts = face.*set;
        // Points spread round the feature, so that a short set still has a width.
        std::vector<Pt> kept;
        for (size_t i = 0; i < count; ++i) kept.push_back(pts[i * pts.size() / count]);
        pts = kept;
      }
      const Field f = Build(200, 260, face, With(c.slider, 1));
      ASSERT_TRUE(f.built);
      EXPECT_EQ(f.AllZero(), count < c.enough);
    }
  }
}

// Handles that all have zero motion change nothing: a jaw drawn along the face's centre line has no point off the
// centre line, so the jaw-slimming sliders have nothing to pull inwards; a face without jaw points has no lower
// jaw for Double Chin.
TEST(WarpField, HandlesWithoutMotionChangeNothing) {
  Face line = MakeFace(100, 100, 120);
  for (size_t i = 0; i < line.jaw.size(); ++i) line.jaw[i] = {100, 60 + 5.0f * static_cast<float>(i)};
  Face noJaw = MakeFace(100, 100, 120);
  noJaw.jaw.clear();
  const struct {
    const Face* face;
    const char* slider;
  } cases[] = {{&line, "slimFace"}, {&line, "slimCheeks"}, {&line, "vShapeJaw"}, {&noJaw, "doubleChin"}};
  for (const auto& c : cases) {
    const Settings s = With(c.slider, 1);
    const Field f = Build(200, 260, *c.face, s);
    ASSERT_TRUE(f.built) << c.slider;
    EXPECT_TRUE(f.AllZero()) << c.slider;
    Crop crop = Ramp(200, 260);
    const Crop before = crop;
    Warp(crop, *c.face, s);
    EXPECT_TRUE(Same(crop, before)) << c.slider;
  }
}

TEST(Warp, CropsWithMismatchedOrTinyPlanesAreSafe) {
  const Face face = MakeFace(5, 5, 100);
  const Settings s = With("slimFace", 1);
  for (int w : {1, 2, 3}) {
    Crop crop = Ramp(w, 7);
    const Crop before = crop;
    Warp(crop, face, s);  // no read outside the planes (the sanitizers watch)
    if (w == 1) {
      EXPECT_TRUE(Same(crop, before));
    }
  }
  Crop bad = Ramp(10, 10);
  bad.Cr.pop_back();
  const Crop before = bad;
  Warp(bad, face, s);
  EXPECT_TRUE(Same(bad, before));
}

// The warp is the last step on both paths of the pipeline: with a reshape slider the whole retouch equals the
// retouch without it followed by the warp alone.
TEST(RetouchFace, ReshapesLastOnBothPaths) {
  Settings s = Neutral();
  s.brightenSkin = 0.5f;
  s.texture = 1.3f;  // the pore step of the reduced path runs before the warp
  Settings shaped = s;
  shaped.slimFace = 0.8f;
  shaped.enlargeEyes = 0.5f;
  for (float width : {150.0f, 600.0f}) {
    SCOPED_TRACE(width);
    auto scene = MakeScene(width);
    Crop expected = scene.crop;
    RetouchFace(expected, scene.face, s);
    Warp(expected, scene.face, shaped);
    Crop got = scene.crop;
    RetouchFace(got, scene.face, shaped);
    EXPECT_TRUE(Same(got, expected));
    Crop plain = scene.crop;
    RetouchFace(plain, scene.face, s);
    EXPECT_FALSE(Same(got, plain));
  }
}

}  // namespace
}  // namespace brivana
