// brivana faces on a short clip: one JSON line per frame with the faces as the effect uses them, and the drawing
// as a video.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ToolRun.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/ProcessPipe.h"
#include "tools/brivana/Video.h"

namespace brivana {
namespace {

using test::RunTool;
using test::Scratch;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FacesOfVideo, OneLinePerFrameSteadiedAsTheEffectUsesThem) {
  std::string log;
  if (cli::RunAndRead({"ffmpeg", "-version"}, log) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  // A face drifting a few pixels a frame: steadying pulls each frame's points back towards the frame before.
  ASSERT_EQ(cli::RunAndRead({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", BRIVANA_SAMPLES_DIR "/astronaut.png",
                             "-vf", "scale=200:200,crop=160:160:'4*n':8", "-frames:v", "4", "-r", "25", "-c:v",
                             "libx264", "-pix_fmt", "yuv444p", scratch / "clip.mp4"},
                            log),
            0);
  const test::ToolResult off = RunTool(FacesCommand, "faces", {scratch / "clip.mp4", "--stabilize", "off"});
  const test::ToolResult normal =
      RunTool(FacesCommand, "faces", {scratch / "clip.mp4", "--draw", scratch / "drawn.mkv"});
  ASSERT_EQ(off.code, 0) << off.err;
  ASSERT_EQ(normal.code, 0) << normal.err;
  const std::vector<std::string> a = Lines(off.out), b = Lines(normal.out);
  ASSERT_EQ(a.size(), 4u) << off.out;
  ASSERT_EQ(b.size(), 4u) << normal.out;
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].rfind("{\"frame\": " + std::to_string(i) + ", ", 0), 0u) << a[i];
    EXPECT_NE(a[i].find("\"number\": 1, "), std::string::npos) << a[i];
    EXPECT_EQ(a[i].find("\"number\": 2, "), std::string::npos) << a[i];
  }
  // The first frame has nothing before it; later frames are steadied, so their points differ.
  EXPECT_EQ(a[0], b[0]);
  EXPECT_NE(a[2], b[2]);

  cli::VideoInfo info;
  std::string error;
  ASSERT_TRUE(cli::ProbeVideo(scratch / "drawn.mkv", info, error)) << error;
  EXPECT_EQ(info.width, 160);
  cli::VideoReader reader;
  ASSERT_TRUE(reader.Open(scratch / "drawn.mkv", info, 8, error)) << error;
  std::vector<uint8_t> frame;
  int frames = 0;
  while (reader.Next(frame)) ++frames;
  EXPECT_TRUE(reader.Close(error)) << error;
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"clip.mp4", "drawn.mkv"}));

  // A drawing into a missing folder fails before any face is looked for, and leaves nothing.
  const test::ToolResult bad =
      RunTool(FacesCommand, "faces", {scratch / "clip.mp4", "--draw", scratch / "nowhere/drawn.mp4"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_NE(bad.err.find("nowhere does not exist"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace brivana
