#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "SpeedFixture.h"

namespace brivana {
namespace {

using Fake = FakeSpeedSources;

// Calls SpeedReport `frames` times, the first at the current fake time and the last `seconds` later.
void RenderFrames(int frames, double seconds, const char* title = "frame") {
  const int64_t start = Fake::now;
  for (int i = 0; i < frames; ++i) {
    Fake::now = start + static_cast<int64_t>(seconds * 1e6 * i / (frames > 1 ? frames - 1 : 1));
    SpeedReport(title);
  }
}

TEST_F(SpeedTest, ReportsEverySixtiethFrame) {
  SpeedStats& speed = Speed();
  speed.facesTotal = 90;
  speed.neighboursReused = 3;
  speed.neighboursAfterWaiting = 1;
  speed.neighboursFetched = 4;
  speed.cacheReplaced = 2;
  speed.facesTracked = 5;
  AddToSlot(kSlotNeighbourFrames, 150000);  // 2.5 ms per frame over 60 frames
  AddToSlot(kSlotTotal, 60 * 12345);
  AddToSlot(kSlotColourIn, 60000);
  AddToSlot(kSlotColourOut, 30000);
  {
    RenderRunning a, b;
    RenderRunning c;
  }

  RenderFrames(59, 1.5);
  EXPECT_TRUE(log_.Lines().empty()) << "nothing before the 60th frame";

  // Between the baseline taken at the first frame and the report: half the machine busy, and this process used
  // 600 of 2 x 1000 units.
  Fake::system = {1600, 3800, 1400};
  Fake::processKernel = 340;
  Fake::processUser = 360;
  Fake::wall = 6000;
  Fake::now = 1000000 + 2000000;  // the 60th frame, 2 s after the first: 59 intervals
  SpeedReport("frame 60 of clip");

  const std::vector<std::string> expected = {
      "speed frame 60 of clip, 1.5 faces/frame, 29.5 frames/s, neighbours reused 3 (after waiting 1) / fetched 4, "
      "replaced 2, faces tracked 5: neighbour frames 2.5 ms, their faces 0.0 ms, faces 0.0 ms, retouch 0.0 ms, "
      "filter 0.0 ms, total 12.3 ms",
      "  CPU 50% (Premiere/After Effects 30%), frames rendered at once: up to 3",
      "  retouch parts: colour in 1.0 ms, gpu upload+shrink 0.0 ms, small retouch 0.0 ms, gpu finish+download 0.0 ms,"
      " cpu full-res 0.0 ms, colour out 0.5 ms",
  };
  EXPECT_EQ(log_.Messages(), expected);

  // Everything starts afresh, except the renders running now.
  for (int s = 0; s < kSpeedSlotCount; ++s) EXPECT_EQ(speed.slots[s].load(), 0) << SpeedSlotLabel(s);
  EXPECT_EQ(speed.facesTotal.load() + speed.neighboursReused.load() + speed.neighboursAfterWaiting.load() +
                speed.neighboursFetched.load() + speed.cacheReplaced.load() + speed.facesTracked.load() +
                speed.rendersAtOnce.load(),
            0);

  // The next period begins with the next frame and knows nothing of the first one's figures.
  RenderRunning running;
  EXPECT_EQ(speed.rendersRunning.load(), 1);
  RenderFrames(60, 5.9);
  const std::vector<std::string> lines = log_.Messages();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3].rfind("speed frame, 0.0 faces/frame, 10.0 frames/s, neighbours reused 0 (after waiting 0)", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[4], "  CPU -1% (Premiere/After Effects -1%), frames rendered at once: up to 1")
      << "unchanged system figures give no load";
}

TEST_F(SpeedTest, TwentyReportsAtMost) {
  for (int period = 0; period < 20; ++period) RenderFrames(60, 1.0);
  EXPECT_EQ(log_.Lines().size(), 60u);
  Speed().facesTotal = 7;
  RenderFrames(120, 1.0);
  EXPECT_EQ(log_.Lines().size(), 60u) << "the 21st period writes nothing";
  EXPECT_EQ(Speed().facesTotal.load(), 7) << "and resets nothing";
}

TEST_F(SpeedTest, ReportShowsMinusOneWhenTheSystemFiguresFail) {
  Fake::systemFails = true;
  RenderFrames(60, 2.0);
  const std::vector<std::string> lines = log_.Messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "  CPU -1% (Premiere/After Effects -1%), frames rendered at once: up to 0");
}

TEST_F(SpeedTest, LongTitleKeepsTheLineWithinItsBuffer) {
  const std::string title(600, 't');
  RenderFrames(60, 1.0, title.c_str());
  const std::vector<std::string> lines = log_.Messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "speed " + title.substr(0, 493));
}

TEST_F(SpeedTest, SampleCpuUsageComparesWithThePreviousSample) {
  struct Step {
    const char* what;
    bool systemFails;
    platform::SystemTimes system;
    uint64_t process, wall;
    int expectSystem, expectProcess;
  };
  // Each row is one call; the percentages are against the last sample that was read.
  const Step steps[] = {
      {"first call: no previous sample", false, {1000, 3000, 1000}, 100, 5000, -1, -1},
      {"a quarter busy, process 25% of 2", false, {1750, 3900, 1100}, 600, 6000, 25, 25},
      {"system figures fail", true, {0, 0, 0}, 0, 7000, -1, -1},
      {"the failed call left the sample", false, {2050, 4400, 1600}, 1000, 7000, 70, 20},
      {"no time passed anywhere", false, {2050, 4400, 1600}, 1000, 7000, -1, -1},
      {"fully busy; wall clock stepped back", false, {2050, 4600, 1800}, 1100, 6500, 100, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Fake::systemFails = s.systemFails;
    Fake::system = s.system;
    Fake::processKernel = s.process / 2;
    Fake::processUser = s.process - s.process / 2;
    Fake::wall = s.wall;
    int system = 0, process = 0;
    SampleCpuUsage(system, process);
    EXPECT_EQ(system, s.expectSystem);
    EXPECT_EQ(process, s.expectProcess);
  }
}

TEST_F(SpeedTest, ProcessTimesFailingCountsAsNoFigure) {
  int system = 0, process = 0;
  SampleCpuUsage(system, process);
  Fake::processFails = true;
  Fake::system = {2000, 5000, 2000};
  Fake::wall = 9000;
  SampleCpuUsage(system, process);
  EXPECT_EQ(system, -1);
  EXPECT_EQ(process, -1);
}

TEST_F(SpeedTest, TimersAndRenderScopesCountAlsoWhenLeftByAnException) {
  SpeedStats& speed = Speed();
  {
    SpeedTimer timer(kSlotRetouch);
    Fake::now += 250;
  }
  try {
    SpeedTimer timer(kSlotRetouch);
    RenderRunning render;
    Fake::now += 1000;
    EXPECT_EQ(speed.rendersRunning.load(), 1);
    throw std::runtime_error("render failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(speed.slots[kSlotRetouch].load(), 1250);
  EXPECT_EQ(speed.rendersRunning.load(), 0);
  EXPECT_EQ(speed.rendersAtOnce.load(), 1);
  AddToSlot(-1, 5);  // not a slot: ignored
  AddToSlot(kSpeedSlotCount, 5);
  EXPECT_STREQ(SpeedSlotLabel(kSlotGpuFinishDownload), "gpu finish+download");
  EXPECT_STREQ(SpeedSlotLabel(kSpeedSlotCount), "");
}

}  // namespace
}  // namespace brivana
