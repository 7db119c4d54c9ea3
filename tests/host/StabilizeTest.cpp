#include <vector>

#include <gtest/gtest.h>

#include "host/FaceFixtures.h"
#include "plugin/host/Stabilize.h"

namespace brivana {
namespace {

using test::DrawnFace;
using test::Moved;

using PointSet = std::vector<Pt> Face::*;
const PointSet kSets[] = {&Face::jaw,       &Face::leftEye,   &Face::rightEye,  &Face::leftBrow, &Face::rightBrow,
                          &Face::outerLips, &Face::innerLips, &Face::nose,      &Face::leftIris, &Face::rightIris};

void ExpectAllPointsMovedBy(const Face& result, const Face& original, float dx, float dy) {
  for (PointSet set : kSets) {
    ASSERT_EQ((result.*set).size(), (original.*set).size());
    for (size_t j = 0; j < (result.*set).size(); ++j) {
      EXPECT_NEAR((result.*set)[j].x, (original.*set)[j].x + dx, 1e-3f);
      EXPECT_NEAR((result.*set)[j].y, (original.*set)[j].y + dy, 1e-3f);
    }
  }
}

TEST(StabilizeFaces, StrongWithFourNeighboursIsTheNineWeightAverage) {
  const Face f = DrawnFace(500, 300, 200);
  std::vector<Face> faces = {f};
  // Frames -2, -1, +1, +2 as the render lists them, with their weights.
  const std::vector<std::vector<Face>> lists = {{Moved(f, -20, 4)}, {Moved(f, -10, 2)}, {Moved(f, 10, 6)},
                                                {Moved(f, 30, -8)}};
  const std::vector<float> weights = {1.0f, 2.0f, 2.0f, 1.0f};
  StabilizeFaces(faces, lists, weights, kOwnWeightStrong);
  // (3*0 + 1*(-20) + 2*(-10) + 2*10 + 1*30) / 9 and (3*0 + 4 + 4 + 12 - 8) / 9
  ExpectAllPointsMovedBy(faces[0], f, 10.0f / 9, 12.0f / 9);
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
    StabilizeFaces(faces, {{Moved(f, c.dx, c.dy)}}, {1.0f}, kOwnWeightNormal);
    if (c.matches) {
      ExpectAllPointsMovedBy(faces[0], f, c.dx / 3, c.dy / 3);
    } else {
      ExpectAllPointsMovedBy(faces[0], f, 0, 0);
    }
  }
}

TEST(StabilizeFaces, EachFaceTakesTheNearestNeighbourFaceOfEveryList) {
  const Face left = DrawnFace(200, 300, 200), right = DrawnFace(800, 300, 200);
  std::vector<Face> faces = {right, left};
  // List 0 has both faces, moved differently, plus a far one; list 1 has only the left face; list 2 is empty.
  const std::vector<std::vector<Face>> lists = {
      {Moved(left, 6, 0), DrawnFace(1500, 300, 200), Moved(right, -6, 3)}, {Moved(left, 0, 9)}, {}};
  StabilizeFaces(faces, lists, {1.0f, 1.0f, 5.0f}, kOwnWeightNormal);
  ExpectAllPointsMovedBy(faces[0], right, -6.0f / 3, 3.0f / 3);
  ExpectAllPointsMovedBy(faces[1], left, 6.0f / 4, 9.0f / 4);
}

TEST(StabilizeFaces, TwoFacesMayAverageWithTheSameNeighbourAndTiesGoToTheFirst) {
  const Face a = DrawnFace(500, 300, 200);
  std::vector<Face> faces = {a, Moved(a, 20, 0)};
  // Both faces are within reach of both neighbours; the neighbour at +10 is equally far from both.
  const Face n1 = Moved(a, 10, 0), n2 = Moved(a, 10, 0.0f);
  std::vector<Face> tie = {Moved(n1, 0, 0), Moved(n2, 0, 0)};
  tie[1].leftIris[0].x += 1000;  // tells the two apart
  StabilizeFaces(faces, {tie}, {1.0f}, kOwnWeightNormal);
  EXPECT_NEAR(faces[0].leftIris[0].x, (2 * a.leftIris[0].x + n1.leftIris[0].x) / 3, 1e-3f);
  EXPECT_NEAR(faces[1].leftIris[0].x, (2 * (a.leftIris[0].x + 20) + n1.leftIris[0].x) / 3, 1e-3f);
}

TEST(StabilizeFaces, SetsOfAnotherSizeAndFacesWithoutJawDoNotTakePart) {
  const Face f = DrawnFace(500, 300, 200);
  Face other = Moved(f, 9, 0);
  other.nose.pop_back();  // 13 nose points against 14
  other.leftIris.clear();
  std::vector<Face> faces = {f};
  StabilizeFaces(faces, {{other}}, {1.0f}, kOwnWeightNormal);
  EXPECT_NEAR(faces[0].jaw[3].x, f.jaw[3].x + 3, 1e-3f);
  EXPECT_NEAR(faces[0].rightIris[0].x, f.rightIris[0].x + 3, 1e-3f);
  EXPECT_EQ(faces[0].nose[0].x, f.nose[0].x);
  EXPECT_EQ(faces[0].leftIris[0].x, f.leftIris[0].x);

  Face noJaw = f;
  noJaw.jaw.clear();
  std::vector<Face> lone = {noJaw};
  StabilizeFaces(lone, {{f}}, {1.0f}, kOwnWeightNormal);  // its spread is negative: nothing is near enough
  EXPECT_EQ(lone[0].nose[0].x, f.nose[0].x);
}

TEST(StabilizeFaces, NoListsOrListsWithoutWeightsChangeNothing) {
  const Face f = DrawnFace(500, 300, 200);
  std::vector<Face> faces = {f};
  StabilizeFaces(faces, {}, {}, kOwnWeightNormal);
  StabilizeFaces(faces, {{Moved(f, 5, 5)}}, {}, kOwnWeightNormal);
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
