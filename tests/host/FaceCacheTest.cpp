#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "host/FaceFixtures.h"
#include "plugin/host/FaceCache.h"
#include "plugin/services/SpeedReport.h"

namespace brivana {
namespace {

using test::DrawnFace;

// A clock that moves only when the test moves it.
std::atomic<int64_t> gNow{1000000000};
int64_t FrozenClock() { return gNow.load(); }

constexpr int64_t kFrameUs = 40000;  // 25 frames per second

FrameKey Frame(int index, int32_t instance = 7, int32_t w = 1920, int32_t h = 1080) {
  return FrameKey{instance, index * kFrameUs, w, h};
}

// Faces whose first jaw point tells which frame they came from.
std::vector<Face> FacesOf(int index) { return {DrawnFace(static_cast<float>(index), 100, 80)}; }

int FrameOf(const std::vector<Face>& faces) { return faces.empty() ? -1 : static_cast<int>(faces[0].box.cx); }

class FaceCacheTest : public testing::Test {
 protected:
  FaceCacheTest() { cache.now = FrozenClock; }
  std::vector<int> Fetch(const FrameKey& key, int64_t windowUs, int maxLists) {
    std::vector<std::vector<Face>> lists;
    const int n = FetchRecentFaces(cache, key, windowUs, maxLists, 0, lists);
    EXPECT_EQ(n, static_cast<int>(lists.size()));
    std::vector<int> frames;
    for (const auto& l : lists) frames.push_back(FrameOf(l));
    return frames;
  }
  FaceCache cache;
};

TEST(FrameKeyOrder, InstanceThenSizeThenTime) {
  EXPECT_LT(FrameKey({1, 900, 1920, 1080}), FrameKey({2, 100, 640, 480}));
  EXPECT_LT(FrameKey({1, 900, 640, 1080}), FrameKey({1, 100, 1920, 480}));
  EXPECT_LT(FrameKey({1, 900, 640, 480}), FrameKey({1, 100, 640, 1080}));
  EXPECT_LT(FrameKey({1, 100, 640, 480}), FrameKey({1, 900, 640, 480}));
  EXPECT_FALSE(FrameKey({1, 100, 640, 480}) < FrameKey({1, 100, 640, 480}));
  EXPECT_EQ(FrameKey({1, 100, 640, 480}), FrameKey({1, 100, 640, 480}));
  EXPECT_NE(FrameKey({1, 100, 640, 480}), FrameKey({1, 100, 640, 481}));
}

TEST_F(FaceCacheTest, FetchGivesEarlierFramesOfTheSameClipNewestFirstWithinTheWindow) {
  for (int i = 80; i <= 101; ++i) StoreFaces(cache, Frame(i), FacesOf(i), 1);
  // Neighbours in the ordering that must never be handed out: another instance, other sizes.
  StoreFaces(cache, Frame(99, 8), FacesOf(1099), 1);
  StoreFaces(cache, Frame(99, 6), FacesOf(2099), 1);
  StoreFaces(cache, Frame(99, 7, 1920, 1079), FacesOf(3099), 1);
  StoreFaces(cache, Frame(99, 7, 1919, 1080), FacesOf(4099), 1);

  EXPECT_EQ(Fetch(Frame(100), 12 * kFrameUs, 100), (std::vector<int>{99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88}));
  EXPECT_EQ(Fetch(Frame(100), 12 * kFrameUs, 2), (std::vector<int>{99, 98}));
  EXPECT_EQ(Fetch(Frame(100), 12 * kFrameUs, 0), std::vector<int>{});
  // A key between stored frames starts at the next earlier one; the first frame of a clip has none.
  EXPECT_EQ(Fetch(FrameKey{7, 100 * kFrameUs + 1, 1920, 1080}, kFrameUs, 5), (std::vector<int>{100}));
  EXPECT_EQ(Fetch(Frame(80), 12 * kFrameUs, 5), std::vector<int>{});
  // A clip of its own: the other instance's frame 99 is found only under its own key.
  EXPECT_EQ(Fetch(Frame(100, 8), 12 * kFrameUs, 5), (std::vector<int>{1099}));
}

TEST_F(FaceCacheTest, StoringAgainReplacesInPlaceAndCountsAChangedHash) {
  const int replacedBefore = Speed().cacheReplaced.load();
  StoreFaces(cache, Frame(5), FacesOf(5), 42);
  StoreFaces(cache, Frame(5), FacesOf(6), 42);
  EXPECT_EQ(Speed().cacheReplaced.load(), replacedBefore);
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(FrameOf(cache.entries.at(Frame(5)).faces), 6);
  StoreFaces(cache, Frame(5), FacesOf(7), 43);
  EXPECT_EQ(Speed().cacheReplaced.load(), replacedBefore + 1);
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.arrivals.size(), 1u);
}

TEST_F(FaceCacheTest, TheFirstStoredLeavesAtTheTwoHundredFortyFirstEvenWhenStoredAgain) {
  for (int i = 0; i < 240; ++i) StoreFaces(cache, Frame(i), FacesOf(i), 1);
  // Storing frame 0 again refreshes it but keeps its place in the arrival order.
  StoreFaces(cache, Frame(0), FacesOf(0), 2);
  EXPECT_EQ(cache.entries.size(), 240u);
  StoreFaces(cache, Frame(240), FacesOf(240), 1);
  EXPECT_EQ(cache.entries.size(), 240u);
  EXPECT_EQ(cache.arrivals.size(), 240u);
  std::vector<Face> out;
  EXPECT_FALSE(FindCachedFaces(cache, Frame(0), 0, out));
  EXPECT_TRUE(FindCachedFaces(cache, Frame(1), 0, out));
  EXPECT_TRUE(FindCachedFaces(cache, Frame(240), 0, out));
}

TEST_F(FaceCacheTest, EntriesOlderThanASecondAreTreatedAsAbsent) {
  StoreFaces(cache, Frame(99), FacesOf(99), 1);
  gNow += 500000;
  StoreFaces(cache, Frame(97), FacesOf(97), 1);
  gNow += 500000;  // frame 99 is exactly one second old: still usable
  EXPECT_EQ(Fetch(Frame(100), 12 * kFrameUs, 5), (std::vector<int>{99, 97}));
  gNow += 500000;  // 99 is 1.5 s old and passed over; 97 (stored later, 1 s old) still comes
  EXPECT_EQ(Fetch(Frame(100), 12 * kFrameUs, 1), (std::vector<int>{97}));
  std::vector<Face> out = FacesOf(1);
  EXPECT_FALSE(FindCachedFaces(cache, Frame(99), 300, out));  // stale: a miss at once, no wait
  EXPECT_EQ(FrameOf(out), 1);
  EXPECT_TRUE(FindCachedFaces(cache, Frame(97), 0, out));
  EXPECT_EQ(FrameOf(out), 97);
  // A store makes a stale entry usable again.
  StoreFaces(cache, Frame(99), FacesOf(99), 1);
  EXPECT_TRUE(FindCachedFaces(cache, Frame(99), 0, out));
}

TEST_F(FaceCacheTest, SlowRendersKeepEntriesUsableForFourTimesTheirPaceAtMostThirtySeconds) {
  // A render of three seconds per frame: each entry after the first stays usable for twelve seconds.
  for (int i = 0; i < 4; ++i) {
    StoreFaces(cache, Frame(i), FacesOf(i), 1);
    gNow += 3000000;
  }
  EXPECT_EQ(Fetch(Frame(4), 12 * kFrameUs, 5), (std::vector<int>{3, 2, 1}));  // 3, 6, 9 s old; frame 0 had no pace
  std::vector<Face> out;
  EXPECT_TRUE(FindCachedFaces(cache, Frame(1), 0, out));
  gNow += 3000001;  // frame 1 is now just over twelve seconds old
  EXPECT_EQ(Fetch(Frame(4), 12 * kFrameUs, 5), (std::vector<int>{3, 2}));
  EXPECT_FALSE(FindCachedFaces(cache, Frame(1), 0, out));

  // After a pause of a minute the next frame is usable for thirty seconds, not four minutes.
  gNow += 60000000;
  StoreFaces(cache, Frame(5), FacesOf(5), 1);
  gNow += 30000000;
  EXPECT_TRUE(FindCachedFaces(cache, Frame(5), 0, out));
  gNow += 1;
  EXPECT_FALSE(FindCachedFaces(cache, Frame(5), 0, out));
}

TEST_F(FaceCacheTest, NeighboursComeOnlyFromTheOffsetsAskedFor) {
  for (int i : {94, 95, 97, 99}) StoreFaces(cache, Frame(i), FacesOf(i), 1);
  // Off the frame grid (a quarter frame and more from it): no neighbour at any offset.
  StoreFaces(cache, FrameKey{7, 96 * kFrameUs + kFrameUs / 4 + 1, 1920, 1080}, FacesOf(1096), 1);
  struct Case {
    int key;
    std::vector<int> offsets;
    std::vector<int> frames;
    std::vector<size_t> which;
  } cases[] = {
      {100, {-2, -1}, {99}, {1}},  // 98 missing
      {100, {-1}, {99}, {0}},
      {99, {-2, -1}, {97}, {0}},  // 98 missing: 97 is two back, not one
      {98, {-1}, {97}, {0}},
      {98, {-2, -1}, {97}, {1}},  // the list off the grid lies between 96 and 97
      {96, {-2, -1}, {95, 94}, {1, 0}},
      {94, {-2, -1}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<Face>> lists;
    std::vector<size_t> which;
    EXPECT_EQ(FetchRecentNeighbours(cache, Frame(c.key), kFrameUs, c.offsets, 0, lists, which),
              static_cast<int>(c.frames.size()));
    std::vector<int> frames;
    for (const auto& l : lists) frames.push_back(FrameOf(l));
    EXPECT_EQ(frames, c.frames) << c.key;
    EXPECT_EQ(which, c.which) << c.key;
  }
}

TEST_F(FaceCacheTest, LookUpsOfFramesNobodyIsComputingDoNotWait) {
  // With a frozen clock a wait could never reach its deadline; these return because there is nothing to wait for.
  const int waitedBefore = Speed().neighboursAfterWaiting.load();
  std::vector<Face> out;
  EXPECT_FALSE(FindCachedFaces(cache, Frame(3), 300, out));
  std::vector<std::vector<Face>> lists;
  MarkInFlight(cache, Frame(10));  // a later frame in flight is no reason to wait
  EXPECT_EQ(FetchRecentFaces(cache, Frame(9), 12 * kFrameUs, 2, 300, lists), 0);
  MarkInFlight(cache, Frame(9, 7, 640, 480));  // nor the same time at another size
  EXPECT_EQ(FetchRecentFaces(cache, Frame(10), 12 * kFrameUs, 2, 300, lists), 0);
  EXPECT_EQ(Speed().neighboursAfterWaiting.load(), waitedBefore);
  // Storing ends the in-flight state.
  StoreFaces(cache, Frame(10), {}, 0);
  EXPECT_EQ(cache.inFlight.count(Frame(10)), 0u);
  EXPECT_TRUE(FindCachedFaces(cache, Frame(10), 0, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace brivana
