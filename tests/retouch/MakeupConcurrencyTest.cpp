// The reshape and the eye, mouth and makeup steps share out their rows over the worker pool; with several faces
// retouched at once on several threads, each result must equal the one made alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugin/retouch/Retouch.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

TEST(MakeupConcurrency, ReshapedAndMadeUpFacesOnSeveralThreadsMatchTheirLoneResults) {
  Settings s;
  s.smooth = 0;
  s.evenSkinTone = 0;
  s.lips = s.teethWhitening = s.blush = s.contour = s.highlight = s.brows = 0.6f;
  s.eyeshadow = s.eyeliner = s.lashes = s.lipGloss = s.brightenEyes = s.whitenEyes = s.eyeColor = 0.6f;
  s.slimFace = s.enlargeEyes = s.smile = s.browLift = 0.5f;
  s.chinLength = -0.5f;
  const float widths[] = {90, 130, 170, 610};
  std::vector<testing::FaceScene> scenes;
  for (float w : widths) scenes.push_back(testing::MakeScene(w));
  std::vector<Crop> alone;
  for (const auto& scene : scenes) {
    Crop c = scene.crop;
    RetouchFace(c, scene.face, s);
    alone.push_back(c);
  }
  std::vector<Crop> together(scenes.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scenes.size(); ++i) {
    together[i] = scenes[i].crop;
    threads.emplace_back([&, i] { RetouchFace(together[i], scenes[i].face, s); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < scenes.size(); ++i) {
    EXPECT_TRUE(together[i].Y == alone[i].Y) << widths[i];
    EXPECT_TRUE(together[i].Cb == alone[i].Cb) << widths[i];
    EXPECT_TRUE(together[i].Cr == alone[i].Cr) << widths[i];
  }
}

}  // namespace
}  // namespace brivana
