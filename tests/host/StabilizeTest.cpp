#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "host/FaceFixtures.h"
#include "plugin/faces/PointSets.h"
#include "plugin/host/Stabilize.h"

namespace brivana {
namespace {

using test::DrawnFace;
using test::Moved;

void ExpectAllPointsMovedBy(const Face& result, const Face& original, float dx, float dy, float tolerance = 1e-3f) {
  for (const PointSet& set : kPointSets) {
    ASSERT_EQ((result.*set.points).size(), (original.*set.points).size());
    for (size_t j = 0; j < (result.*set.points).size(); ++j) {
      EXPECT_NEAR((result.*set.points)[j].x, (original.*set.points)[j].x + dx, tolerance);
      EXPECT_NEAR((result.*set.points)[j].y, (original.*set.points)[j].y + dy, tolerance);
    }
  }
}

// The face as a camera that moved, zoomed and turned sees it: every point scaled and turned about (cx, cy), then
// moved.
Face Placed(Face f, float cx, float cy, float scale, float angle, float dx, float dy) {
  const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  for (const PointSet& set : kPointSets)
    for (Pt& p : f.*set.points) {
      const float u = p.x - cx, v = p.y - cy;
      p = {cx + c * u - s * v + dx, cy + s * u + c * v + dy};
    }
  return f;
}

// The left iris alone moved down: a wobble of the face's shape that no motion of the whole face explains.
Face Wobbled(Face f, float dy) {
  f.leftIris[0].y += dy;
  return f;
}

// After averaging, the left iris lies `shift` below where it was and every other point stays, up to the little the
// wobbled neighbours' fit moves them (a ninth of a pixel for a 9 pixel wobble on a 200 pixel face).
void ExpectOnlyTheIrisShiftedBy(const Face& result, const Face& original, float shift) {
  Face expected = original;
  expected.leftIris[0].y += shift;
  ExpectAllPointsMovedBy(result, expected, 0, 0, 0.25f);
}

TEST(StabilizeFaces, AFaceThatOnlyMovesKeepsItsPointsOnEitherPath) {
  // Neighbours of a face in steady motion: a pan of 2 pixels per frame, a zoom of 1 % and a turn of a degree per
  // frame, all at once; past frames only (the classic path with the cache) and both sides (the smart path).
  const Face f = DrawnFace(500, 300, 200);
  auto at = [&](int offset) {
    return Placed(f, 500, 300, std::pow(1.01f, static_cast<float>(offset)), 0.0175f * offset, 2.0f * offset, 0);
  };
  struct Case {
    std::vector<std::vector<Face>> lists;
    std::vector<float> weights;
    float own;
  } cases[] = {
      {{{at(-1)}}, {1.0f}, kOwnWeightNormal},
      {{{at(-2)}, {at(-1)}}, {1.0f, 2.0f}, kOwnWeightStrong},
      {{{at(-1)}, {at(1)}}, {1.0f, 1.0f}, kOwnWeightNormal},
      {{{at(-2)}, {at(-1)}, {at(1)}, {at(2)}}, {1.0f, 2.0f, 2.0f, 1.0f}, kOwnWeightStrong},
  };
  for (const Case& c : cases) {
    std::vector<Face> faces = {f};
    StabilizeFaces(faces, c.lists, c.weights, c.own);
    ExpectAllPointsMovedBy(faces[0], f, 0, 0, 2e-3f);
  }
}

TEST(StabilizeFaces, StrongWithFourNeighboursAveragesTheShapeWithNineWeights) {
  const Face f = DrawnFace(500, 300, 200);
  std::vector<Face> faces = {f};
  // Frames -2, -1, +1, +2 as the render lists them, with their weights, each somewhere else and wobbled.
  const std::vector<std::vector<Face>> lists = {{Wobbled(Moved(f, -20, 4), 9)},
                                                {Wobbled(Placed(f, 500, 300, 1.02f, 0.01f, -10, 2), -9)},
                                                {Wobbled(Moved(f, 10, 6), 18)},
                                                {Wobbled(Moved(f, 30, -8), 9)}};
  const std::vector<float> weights = {1.0f, 2.0f, 2.0f, 1.0f};
  StabilizeFaces(faces, lists, weights, kOwnWeightStrong);
  // (3*0 + 1*9 + 2*(-9) + 2*18 + 1*9) / 9
  ExpectOnlyTheIrisShiftedBy(faces[0], f, 36.0f / 9);
  EXPECT_EQ(faces[0].mesh[0].x, f.mesh[0].x);
  EXPECT_EQ(faces[0].box.cx, f.box.cx);
  EXPECT_EQ(lists[0][0].jaw[0].x, f.jaw[0].x - 20);  // neighbours untouched
}

TEST(StabilizeFaces, MatchesOnlyFacesNearerThanAThirdOfTheJawWidth) {
  // Jaw extent across is 200, so the spread is 70 pixels.
  const Face f = DrawnFace(500, 300, 200);
  struct Case {
    float dx, dy;
    bool matches;
  } cases[] = {{69.9f, 0, true}, {70.1f, 0, false}, {0, -69.9f, true}, {49.6f, 49.6f, false}, {49.4f, 49.4f, true}};
  for (const Case& c : cases) {
    std::vector<Face> faces = {f};
    StabilizeFaces(faces, {{Wobbled(Moved(f, c.dx, c.dy), 9)}}, {1.0f}, kOwnWeightNormal);
    ExpectOnlyTheIrisShiftedBy(faces[0], f, c.matches ? 3.0f : 0.0f);
  }
}

TEST(StabilizeFaces, EachFaceTakesTheNearestNeighbourFaceOfEveryList) {
  const Face left = DrawnFace(200, 300, 200), right = DrawnFace(800, 300, 200);
  std::vector<Face> faces = {right, left};
  // List 0 has both faces, wobbled differently, plus a far one; list 1 has only the left face; list 2 is empty.
  const std::vector<std::vector<Face>> lists = {
      {Wobbled(Moved(left, 6, 0), 8), Wobbled(DrawnFace(1500, 300, 200), 100), Wobbled(Moved(right, -6, 3), -12)},
      {Wobbled(Moved(left, 0, 9), 4)},
      {}};
  StabilizeFaces(faces, lists, {1.0f, 1.0f, 5.0f}, kOwnWeightNormal);
  ExpectOnlyTheIrisShiftedBy(faces[0], right, -12.0f / 3);
  ExpectOnlyTheIrisShiftedBy(faces[1], left, 12.0f / 4);
}

TEST(StabilizeFaces, TwoFacesMayAverageWithTheSameNeighbourAndTiesGoToTheFirst) {
  const Face a = DrawnFace(500, 300, 200);
  std::vector<Face> faces = {a, Moved(a, 20, 0)};
  // Both faces are within reach of both neighbours; the two neighbours at +10 are equally far from both.
  std::vector<Face> tie = {Wobbled(Moved(a, 10, 0), 9), Wobbled(Moved(a, 10, 0), -90)};
  StabilizeFaces(faces, {tie}, {1.0f}, kOwnWeightNormal);
  ExpectOnlyTheIrisShiftedBy(faces[0], a, 3);
  ExpectOnlyTheIrisShiftedBy(faces[1], Moved(a, 20, 0), 3);
}

TEST(StabilizeFaces, SetsOfAnotherSizeAndFacesWithoutJawDoNotTakePart) {
  const Face f = DrawnFace(500, 300, 200);
  Face other = Wobbled(Moved(f, 9, 0), 9);
  other.rightIris[0].y += 9;
  other.nose[0].y += 9;
  other.nose.pop_back();  // 13 nose points against 14
  std::vector<Face> faces = {f};
  StabilizeFaces(faces, {{other}}, {1.0f}, kOwnWeightNormal);
  EXPECT_NEAR(faces[0].leftIris[0].y, f.leftIris[0].y + 3, 0.25f);
  EXPECT_NEAR(faces[0].rightIris[0].y, f.rightIris[0].y + 3, 0.25f);
  EXPECT_EQ(faces[0].nose[0].y, f.nose[0].y);

  Face withoutIris = Wobbled(Moved(f, 9, 0), 9);
  withoutIris.leftIris.clear();
  withoutIris.jaw[0].y += 9;
  faces = {f};
  StabilizeFaces(faces, {{withoutIris}}, {1.0f}, kOwnWeightNormal);
  EXPECT_EQ(faces[0].leftIris[0].y, f.leftIris[0].y);
  EXPECT_NEAR(faces[0].jaw[0].y, f.jaw[0].y + 3, 0.25f);

  Face noJaw = f;
  noJaw.jaw.clear();
  std::vector<Face> lone = {noJaw};
  StabilizeFaces(lone, {{Wobbled(f, 9)}}, {1.0f}, kOwnWeightNormal);  // its spread is negative: nothing is near enough
  EXPECT_EQ(lone[0].leftIris[0].y, f.leftIris[0].y);
}

TEST(StabilizeFaces, NoListsOrListsWithoutWeightsChangeNothing) {
  const Face f = DrawnFace(500, 300, 200);
  std::vector<Face> faces = {f};
  StabilizeFaces(faces, {}, {}, kOwnWeightNormal);
  StabilizeFaces(faces, {{Wobbled(Moved(f, 5, 5), 9)}}, {}, kOwnWeightNormal);
  ExpectAllPointsMovedBy(faces[0], f, 0, 0);
}

TEST(SortFacesLeftToRight, OrdersByMeanJawX) {
  std::vector<Face> faces = {DrawnFace(900, 100, 60), DrawnFace(100, 500, 60), DrawnFace(500, 10, 60)};
  Face noJaw = DrawnFace(-50, 0, 60);
  noJaw.jaw.clear();  // counts as mean x 0
  faces.push_back(noJaw);
  SortFacesLeftToRight(faces);
  ASSERT_EQ(faces.size(), 4u);
  EXPECT_EQ(faces[0].box.cx, -50);
  EXPECT_EQ(faces[1].box.cx, 100);
  EXPECT_EQ(faces[2].box.cx, 500);
  EXPECT_EQ(faces[3].box.cx, 900);
}

}  // namespace
}  // namespace brivana
