// Several frames rendered at once retouch their faces on several threads; they share only the worker pool and the
// speed counters, so each result must equal the one made alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugin/retouch/Retouch.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

TEST(RetouchFaceConcurrency, FacesOnSeveralThreadsMatchTheirLoneResults) {
  Settings s;
  s.smooth = 0.8f;
  s.texture = 0.7f;
  s.shineRemoval = 0.5f;
  s.spotRemoval = 0.5f;
  s.brightenSkin = 0.2f;
  s.doubleChin = 0.3f;
  // Small faces (full resolution) and one wide face (reduced path, pores at full size).
  const float widths[] = {90, 120, 150, 610};
  std::vector<testing::FaceScene> scenes;
  for (float w : widths) scenes.push_back(testing::MakeScene(w));
  std::vector<Crop> alone;
  for (const auto& scene : scenes) {
    Crop c = scene.crop;
    RetouchFace(c, scene.face, s);
    alone.push_back(c);
  }
  for (int round = 0; round < 2; ++round) {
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
}

}  // namespace
}  // namespace brivana
