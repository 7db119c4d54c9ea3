// The eye, mouth and makeup steps inside the pipeline: each slider reaches its step, and with everything turned up
// (reshape included) nothing outside the face's region box changes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::MakeScene;

Settings Neutral() {
  Settings s;
  s.smooth = 0;
  s.texture = 1;
  s.evenSkinTone = 0;
  s.darkCircles = 0;
  return s;
}

bool Inside(Pt p, const std::vector<Pt>& poly) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
        p.x < poly[i].x + (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y)) {
      in = !in;
    }
  }
  return in;
}

// The drawn face with white teeth in its open mouth.
testing::FaceScene SceneWithTeeth(float width) {
  auto scene = MakeScene(width);
  for (int y = 0; y < scene.crop.height; ++y)
    for (int x = 0; x < scene.crop.width; ++x) {
      if (!Inside({x + 0.5f, y + 0.5f}, scene.face.innerLips)) continue;
      const size_t i = static_cast<size_t>(y) * scene.crop.width + x;
      RgbToYCbCr(0.85f, 0.82f, 0.7f, scene.crop.Y[i], scene.crop.Cb[i], scene.crop.Cr[i]);
    }
  return scene;
}

struct Slider {
  const char* name;
  float Settings::*field;
};
const Slider kSteps[] = {{"lips", &Settings::lips},
                         {"teethWhitening", &Settings::teethWhitening},
                         {"blush", &Settings::blush},
                         {"contour", &Settings::contour},
                         {"highlight", &Settings::highlight},
                         {"brows", &Settings::brows},
                         {"eyeshadow", &Settings::eyeshadow},
                         {"eyeliner", &Settings::eyeliner},
                         {"lashes", &Settings::lashes},
                         {"lipGloss", &Settings::lipGloss},
                         {"brightenEyes", &Settings::brightenEyes},
                         {"whitenEyes", &Settings::whitenEyes},
                         {"eyeColor", &Settings::eyeColor}};

TEST(RetouchCore, EveryEyeMouthAndMakeupSliderReachesItsStep) {
  const auto scene = SceneWithTeeth(200);
  Crop plain = scene.crop;
  RetouchCore(plain, scene.face, Neutral(), nullptr);
  for (const Slider& sl : kSteps) {
    Settings s = Neutral();
    s.*sl.field = 1;
    Crop crop = scene.crop;
    RetouchCore(crop, scene.face, s, nullptr);
    double moved = 0;
    for (size_t i = 0; i < crop.Y.size(); ++i) {
      moved +=
          std::fabs(crop.Y[i] - plain.Y[i]) + std::fabs(crop.Cb[i] - plain.Cb[i]) + std::fabs(crop.Cr[i] - plain.Cr[i]);
    }
    EXPECT_GT(moved, 1.0) << sl.name;
  }
}

TEST(RetouchFace, EverythingTurnedUpStaysInsideTheRegionBox) {
  for (float width : {200.0f, 600.0f}) {
    SCOPED_TRACE(width);
    auto scene = SceneWithTeeth(width);
    Settings s;
    for (const Slider& sl : kSteps) s.*sl.field = 1;
    s.slimFace = s.vShapeJaw = s.enlargeEyes = s.smile = s.browLift = s.forehead = s.doubleChin = 1;
    s.chinLength = -1;
    // A crop with a margin of plain skin colour around the scene, wider than the region box.
    const RegionBox inScene = FaceRegionBox(scene.face, s);
    const int ox = static_cast<int>(std::fmax(0.0f, std::fmax(-inScene.x0, inScene.x1 - scene.crop.width))) + 4;
    const int oy = static_cast<int>(std::fmax(0.0f, std::fmax(-inScene.y0, inScene.y1 - scene.crop.height))) + 4;
    Crop big;
    big.width = scene.crop.width + 2 * ox;
    big.height = scene.crop.height + 2 * oy;
    big.Y.assign(static_cast<size_t>(big.width) * big.height, 0.6f);
    big.Cb.assign(big.Y.size(), -0.05f);
    big.Cr.assign(big.Y.size(), 0.07f);
    for (int y = 0; y < scene.crop.height; ++y)
      for (int x = 0; x < scene.crop.width; ++x) {
        const size_t d = static_cast<size_t>(y + oy) * big.width + x + ox;
        const size_t i = static_cast<size_t>(y) * scene.crop.width + x;
        big.Y[d] = scene.crop.Y[i];
        big.Cb[d] = scene.crop.Cb[i];
        big.Cr[d] = scene.crop.Cr[i];
      }
    const Face face = FaceInCrop(scene.face, -ox, -oy);
    const Crop before = big;
    RetouchFace(big, face, s);
    const RegionBox box = FaceRegionBox(face, s);
    int outside = 0, inside = 0;
    for (int y = 0; y < big.height; ++y)
      for (int x = 0; x < big.width; ++x) {
        const size_t i = static_cast<size_t>(y) * big.width + x;
        const float d = std::fmax(std::fabs(big.Y[i] - before.Y[i]),
                                  std::fmax(std::fabs(big.Cb[i] - before.Cb[i]), std::fabs(big.Cr[i] - before.Cr[i])));
        if (x + 1 <= box.x0 || x >= box.x1 || y + 1 <= box.y0 || y >= box.y1) {
          outside += d > 1e-6f;  // the running sums of the blurs may leave a last-place rounding further out
        } else {
          inside += d > 1e-3f;
        }
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, static_cast<int>(0.3f * width * width));
  }
}

}  // namespace
}  // namespace brivana
