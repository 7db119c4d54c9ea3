// brivana render end to end on the sample portraits with the real module and models: pictures at 8 and 16 bits in
// PNG, JPEG and TIFF, and videos through ffmpeg with their sound, on both hosts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ToolRun.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/ProcessPipe.h"
#include "tools/brivana/Video.h"

// The module and ONNX Runtime are loaded at run time here: the leak checker skips their thread-local storage (it
// cannot walk it, so the destructor records of pool threads' thread-locals look lost, and so does GoogleTest's own
// per-thread trace stack, still alive when the check runs before the program ends) and the runtime's own
// process-wide allocations.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libonnxruntime\nleak:tls_get_addr\nleak:_dlerror_run\nleak:__cxa_thread_atexit_impl\n"
         "leak:testing::internal::ThreadLocal\n";
}
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

namespace brivana {
namespace {

using test::RunTool;
using test::Scratch;

const std::string kPortrait = BRIVANA_SAMPLES_DIR "/astronaut.png";

int Differing(const cli::Picture& a, const cli::Picture& b, int tolerance) {
  int n = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) n += std::abs(int(a.rgba[i]) - int(b.rgba[i])) > tolerance;
  return n;
}

bool HaveFfmpeg() {
  std::string out;
  return cli::RunAndRead({"ffmpeg", "-version"}, out) == 0 && cli::RunAndRead({"ffprobe", "-version"}, out) == 0;
}

// A short clip of the portrait, slowly zooming, with a tone as its sound.
bool MakeClip(const std::string& path, int frames, bool fastStart) {
  std::string out;
  std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", kPortrait, "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-filter_complex",
                                  "[0:v]scale=320:320,zoompan=z='1.02+0.02*sin(on/3)':d=1:s=320x320:fps=25,"
                                  "format=yuv420p[v]",
                                  "-map", "[v]", "-map", "1:a", "-frames:v", std::to_string(frames), "-c:v", "libx264",
                                  "-c:a", "aac", "-shortest"};
  if (fastStart) cmd.insert(cmd.end(), {"-movflags", "+faststart"});
  cmd.push_back(path);
  return cli::RunAndRead(cmd, out) == 0;
}

TEST(RenderPictures, EightBitPngWithABeforeAfterPicture) {
  Scratch scratch;
  const test::ToolResult r = RunTool(RenderCommand, "render",
                                     {kPortrait, scratch / "out.png", "--compare", scratch / "cmp.jpg", "--set",
                                      "Smooth=100", "--host", "ae"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("out.png: 512 x 512 in "), std::string::npos) << r.out;
  cli::Picture in, out, cmp;
  std::string error;
  ASSERT_TRUE(cli::ReadPicture(kPortrait, in, error)) << error;
  ASSERT_TRUE(cli::ReadPicture(scratch / "out.png", out, error)) << error;
  ASSERT_TRUE(cli::ReadPicture(scratch / "cmp.jpg", cmp, error)) << error;
  EXPECT_EQ(out.bits, 8);
  EXPECT_EQ(out.width, 512);
  EXPECT_GT(Differing(in, out, 0), 5000);           // the face was smoothed ...
  EXPECT_LT(Differing(in, out, 0), 512 * 512 * 2);  // ... and the rest left alone
  EXPECT_EQ(cmp.width, 1024);
  EXPECT_EQ(cmp.height, 512);
  EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"cmp.jpg", "out.png"}));
}

TEST(RenderPictures, SixteenBitPicturesKeepTheirDepthInPngAndTiff) {
  Scratch scratch;
  cli::Picture in;
  std::string error;
  ASSERT_TRUE(cli::ReadPicture(kPortrait, in, error)) << error;
  cli::Picture deep = cli::AtBits(in, 16);
  for (size_t i = 0; i < deep.rgba.size(); i += 4) deep.rgba[i] = static_cast<uint16_t>(deep.rgba[i] | 0x55);  // low bits
  if (!cli::WritePicture(scratch / "deep.tiff", deep, error)) {
    // The Windows build of the tool has no TIFF library and says so; everywhere else TIFF must work.
    if (error.find("without TIFF support") != std::string::npos) GTEST_SKIP() << error;
    FAIL() << error;
  }
  for (const char* host : {"ae", "premiere"}) {
    for (const char* out : {"out.png", "out.tif"}) {
      SCOPED_TRACE(std::string(host) + " " + out);
      const test::ToolResult r = RunTool(RenderCommand, "render", {scratch / "deep.tiff", scratch / out, "--host", host});
      ASSERT_EQ(r.code, 0) << r.err;
      cli::Picture result;
      ASSERT_TRUE(cli::ReadPicture(scratch / out, result, error)) << error;
      EXPECT_EQ(result.bits, 16);
      ASSERT_EQ(result.rgba.size(), deep.rgba.size());
      // Outside the face the low bits come back (within the host format's own rounding).
      EXPECT_LE(std::abs(int(result.rgba[0]) - int(deep.rgba[0])), 2);
      EXPECT_GT(Differing(deep, result, 256), 5000);
    }
  }
}

TEST(RenderVideo, ClipsKeepTheirFramesAndSoundOnBothHosts) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  ASSERT_TRUE(MakeClip(scratch / "clip.mp4", 12, false));
  for (const char* host : {"premiere", "ae"}) {
    SCOPED_TRACE(host);
    const std::string out = scratch / (std::string(host) + ".mkv");
    const test::ToolResult r = RunTool(RenderCommand, "render",
                                       {scratch / "clip.mp4", out, "--host", host, "--threads", "2", "--compare",
                                        scratch / (std::string(host) + ".png"), "--look", "Soft Glam"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(": 12 frames of 320 x 320 in "), std::string::npos) << r.out;
    cli::VideoInfo info;
    std::string error;
    ASSERT_TRUE(cli::ProbeVideo(out, info, error)) << error;
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 320);
    EXPECT_EQ(info.rateNum, 25);
    EXPECT_TRUE(info.hasAudio);
    cli::VideoReader reader;
    ASSERT_TRUE(reader.Open(out, info, 8, error)) << error;
    std::vector<uint8_t> frame;
    int frames = 0;
    while (reader.Next(frame)) ++frames;
    EXPECT_TRUE(reader.Close(error)) << error;
    EXPECT_EQ(frames, 12);
  }
}

TEST(RenderVideo, AVideoThatEndsEarlyFailsAndLeavesNothing) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  // The index sits at the front, so the cut file still claims all 40 frames.
  ASSERT_TRUE(MakeClip(scratch / "clip.mp4", 40, true));
  const auto size = std::filesystem::file_size(scratch / "clip.mp4");
  std::filesystem::resize_file(scratch / "clip.mp4", size / 2);
  const test::ToolResult r = RunTool(RenderCommand, "render", {scratch / "clip.mp4", scratch / "out.mp4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("clip.mp4"), std::string::npos) << r.err;
  EXPECT_EQ(scratch.Files(), std::vector<std::string>{"clip.mp4"});
}

}  // namespace
}  // namespace brivana
