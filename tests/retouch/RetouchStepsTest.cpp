// The eye, mouth and makeup steps inside the pipeline: each slider reaches its step, and with everything turned up
// (reshape included) nothing outside the face's region box changes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "retouch/CropFixture.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using testing::Inside;
using testing::MakeScene;
using testing::Neutral;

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
    const testing::FaceScene padded = testing::InMargin(scene, s);
    Crop big = padded.crop;
    RetouchFace(big, padded.face, s);
    const testing::BoxChanges changes = testing::ChangesAroundBox(padded.crop, big, FaceRegionBox(padded.face, s));
    EXPECT_EQ(changes.outside, 0);
    EXPECT_GT(changes.inside, static_cast<int>(0.3f * width * width));
  }
}

}  // namespace
}  // namespace brivana
