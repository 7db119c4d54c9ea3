// The threads of a video render: frames decoded ahead on one thread while several rendering threads ask for them,
// and frames encoded behind on another, round trip through ffmpeg unchanged; stopping any stage early ends the
// others without waiting for the clip's end.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ToolRun.h"
#include "tools/VideoFixture.h"
#include "tools/brivana/FramePipeline.h"
#include "tools/brivana/ProcessPipe.h"

namespace brivana {
namespace {

using test::Frames;
using test::HaveFfmpeg;
using test::Scratch;

constexpr int kWidth = 64, kHeight = 48, kFrames = 40;

// A lossless clip whose frames all differ, and its frames as RGBA.
bool MakeClip(const std::string& path) {
  std::string out;
  return cli::RunAndRead({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=25", "-frames:v",
                          std::to_string(kFrames), "-c:v", "ffv1", "-pix_fmt", "bgr0", path},
                         out) == 0;
}

TEST(FramePipelineConcurrency, FramesDecodedAheadAndEncodedBehindRoundTripUnchanged) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  const std::string input = scratch / "in.mkv", output = scratch / "out.mkv";
  ASSERT_TRUE(MakeClip(input));
  const std::vector<std::vector<uint8_t>> expected = Frames(input);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));

  for (const hostemu::Layout layout : {hostemu::Layout::Bgra8, hostemu::Layout::Argb8}) {
    SCOPED_TRACE(hostemu::LayoutName(layout));
    std::string error;
    cli::VideoInfo info;
    ASSERT_TRUE(cli::ProbeVideo(input, info, error)) << error;
    cli::Encoding encoding;
    ASSERT_TRUE(cli::ChooseEncoding(output, "", -1, info, 8, encoding, error)) << error;
    cli::VideoReader reader;
    ASSERT_TRUE(reader.Open(input, info, 8, error, -1, cli::DecoderOutputFormat(layout, 8, false))) << error;
    cli::VideoWriter writer;
    ASSERT_TRUE(writer.Open(output, info, 8, "", encoding, error, 1, cli::EncoderInputFormat(layout, 8, false)))
        << error;
    {
      cli::StreamedClip clip(reader, layout, 8, kWidth, kHeight);
      clip.DecodeAhead();
      cli::EncodeBehind encoder(writer, 8, false);
      // Three rendering threads take the next frame, look at its neighbours, and hand it on in frame order.
      std::mutex lock;
      std::condition_variable turn;
      int64_t next = 0, nextToWrite = 0;
      auto render = [&] {
        for (;;) {
          int64_t frame;
          {
            std::lock_guard<std::mutex> held(lock);
            frame = next++;
          }
          if (frame >= kFrames) return;
          const std::shared_ptr<hostemu::World> world = clip.Frame(frame);
          clip.Frame(frame + 1);
          if (frame > 0) clip.Frame(frame - 1);
          std::unique_lock<std::mutex> held(lock);
          turn.wait(held, [&] { return nextToWrite == frame; });
          EXPECT_TRUE(world && encoder.Add(world));  // handed on as it is: nothing writes the clip's frames
          clip.Delivered(frame);
          ++nextToWrite;
          turn.notify_all();
        }
      };
      std::vector<std::thread> threads;
      for (int t = 0; t < 3; ++t) threads.emplace_back(render);
      for (std::thread& t : threads) t.join();
      EXPECT_FALSE(clip.Frame(kFrames));
      EXPECT_TRUE(clip.Ended());
      EXPECT_EQ(clip.Count(), kFrames);
      clip.StopDecoding();
      EXPECT_TRUE(encoder.Finish());
    }
    EXPECT_TRUE(reader.Close(error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
    EXPECT_TRUE(Frames(output) == expected);
  }
}

TEST(FramePipelineConcurrency, StoppingEarlyEndsEveryStage) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  const std::string input = scratch / "in.mkv";
  ASSERT_TRUE(MakeClip(input));
  std::string error;
  cli::VideoInfo info;
  ASSERT_TRUE(cli::ProbeVideo(input, info, error)) << error;
  cli::VideoReader reader;
  ASSERT_TRUE(reader.Open(input, info, 8, error)) << error;
  cli::StreamedClip clip(reader, hostemu::Layout::Bgra8, 8, kWidth, kHeight);
  clip.DecodeAhead();
  EXPECT_TRUE(clip.Frame(2));
  clip.StopDecoding();  // the decoder thread waits for room with frames ready; it must not stay
  EXPECT_FALSE(clip.Frame(20));
  EXPECT_TRUE(reader.Close(error)) << error;

  // An encoder that has gone: every frame after is refused, on whichever thread it comes.
  cli::VideoWriter writer;
  cli::EncodeBehind encoder(writer, 8, false);
  const auto frame = hostemu::NewWorld(hostemu::Layout::Bgra8, kWidth, kHeight);
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) refused += !encoder.Add(*frame);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(encoder.Finish());
  EXPECT_GT(refused.load(), 0);  // the first few may be queued before the failure is seen
  EXPECT_FALSE(encoder.Add(*frame));
}

TEST(FramePipelineConcurrency, HandoffKeepsOrderAndAbandonWakesBothSides) {
  cli::Handoff<int> handoff(2);
  std::vector<int> got;
  std::thread consumer([&] {
    int v;
    while (handoff.Pop(v)) got.push_back(v);
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(handoff.Push(i));
  handoff.Close();
  consumer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);

  cli::Handoff<int> full(1);
  ASSERT_TRUE(full.Push(1));
  std::thread blocked([&] { EXPECT_FALSE(full.Push(2)); });  // waits for room that never comes
  full.Abandon();
  blocked.join();
  int v = 0;
  EXPECT_FALSE(full.Pop(v));
}

}  // namespace
}  // namespace brivana
