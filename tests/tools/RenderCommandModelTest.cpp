// brivana render end to end on the sample portraits with the real module and models: pictures at 8 and 16 bits in
// PNG, JPEG and TIFF, and videos through ffmpeg with their sound, on both hosts.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ToolRun.h"
#include "tools/VideoFixture.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/ImageSequence.h"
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

using test::Frames;
using test::HaveFfmpeg;
using test::RunTool;
using test::Scratch;

const std::string kPortrait = BRIVANA_SAMPLES_DIR "/astronaut.png";

int Differing(const cli::Picture& a, const cli::Picture& b, int tolerance) {
  int n = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i)
    n += std::abs(static_cast<int>(a.rgba[i]) - static_cast<int>(b.rgba[i])) > tolerance;
  return n;
}

// A short clip of the portrait, slowly zooming, with a tone as its sound.
bool MakeClip(const std::string& path, int frames, bool fastStart) {
  std::string out;
  // clang-format off
  std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", kPortrait, "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-filter_complex",
                                  "[0:v]scale=320:320,zoompan=z='1.02+0.02*sin(on/3)':d=1:s=320x320:fps=25,"
                                  "format=yuv420p[v]",
                                  "-map", "[v]", "-map", "1:a", "-frames:v", std::to_string(frames), "-c:v", "libx264",
                                  "-c:a", "aac", "-shortest"};
  // clang-format on
  if (fastStart) cmd.insert(cmd.end(), {"-movflags", "+faststart"});
  cmd.push_back(path);
  return cli::RunAndRead(cmd, out) == 0;
}

// ffprobe's word on the first video stream: key=value lines of the entries asked for.
std::string Probe(const std::string& path, const std::string& entries) {
  std::string out;
  cli::RunAndRead({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                   "stream=" + entries, "-of", "default=noprint_wrappers=1", path},
                  out);
  return out;
}

// Mean difference of red, green and blue between two RGBA frames (colour subsampling moves single edge pixels a
// lot; a wrong colour matrix or range moves every coloured pixel).
double MeanApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 999;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (i % 4 != 3) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / (a.size() / 4 * 3);
}

TEST(RenderVideo, CodecsByEndingAndOptionCarryColourTags) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  // A saturated colour and no face, in BT.601 full range: the effect leaves it alone, so what comes back must match
  // (a wrong colour matrix or range moves it by several levels; one colour has no edges for subsampling to blur).
  std::string log;
  ASSERT_EQ(cli::RunAndRead({"ffmpeg",
                             "-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             "color=c=0xD03050:s=96x64:r=25",
                             "-frames:v",
                             "3",
                             "-vf",
                             "scale=out_color_matrix=bt601:out_range=pc",
                             "-pix_fmt",
                             "yuv444p",
                             "-colorspace",
                             "bt470bg",
                             "-color_primaries",
                             "bt470bg",
                             "-color_trc",
                             "gamma28",
                             "-color_range",
                             "pc",
                             "-c:v",
                             "ffv1",
                             scratch / "bars.mkv"},
                            log),
            0);
  const std::vector<std::vector<uint8_t>> original = Frames(scratch / "bars.mkv");
  ASSERT_EQ(original.size(), 3u);
  struct Case {
    std::string output;
    std::vector<std::string> options;
    std::string expected;  // lines ffprobe must print
    size_t frames;
    double tolerance;
  } cases[] = {
      {"h264.mp4",
       {"--crf", "0"},
       "codec_name=h264\npix_fmt=yuvj420p\ncolor_range=pc\ncolor_space=bt470bg\n"
       "color_transfer=bt470bg\ncolor_primaries=bt470bg\n",
       3,
       1.5},
      {"prores.mov",
       {},
       "codec_name=prores\nprofile=HQ\npix_fmt=yuv422p10le\ncolor_range=tv\n"
       "color_space=bt470bg\ncolor_transfer=bt470bg\ncolor_primaries=bt470bg\n",
       3,
       1.5},
      {"ffv1.mkv", {}, "codec_name=ffv1\npix_fmt=bgr0\ncolor_transfer=bt470bg\n", 3, 0.1},
      {"h265.mkv",
       {"--codec", "h265", "--crf", "0"},
       "codec_name=hevc\npix_fmt=yuvj420p\ncolor_space=bt470bg\n",
       3,
       1.5},
      {"shot_%02d.png", {"--frames", "1:2"}, "codec_name=png\npix_fmt=rgb24\n", 2, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {scratch / "bars.mkv", scratch / c.output, "--threads", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ToolResult r = RunTool(RenderCommand, "render", args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string probed =
        Probe(cli::IsSequenceName(c.output) ? cli::SequenceFileName(scratch / c.output, 1) : scratch / c.output,
              "codec_name,profile,pix_fmt,color_range,color_space,color_transfer,color_primaries");
    size_t from = 0;
    for (size_t at; (at = c.expected.find('\n', from)) != std::string::npos; from = at + 1)
      EXPECT_NE(probed.find(c.expected.substr(from, at - from + 1)), std::string::npos)
          << c.expected.substr(from, at - from) << " in\n"
          << probed;
    const std::vector<std::vector<uint8_t>> frames = Frames(scratch / c.output);
    ASSERT_EQ(frames.size(), c.frames);
    // The numbered pictures hold frames 1 and 2, under their own numbers.
    const size_t offset = cli::IsSequenceName(c.output) ? 1 : 0;
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_LE(MeanApart(frames[i], original[i + offset]), c.tolerance) << i;
  }
  EXPECT_TRUE(std::filesystem::exists(scratch / "shot_01.png"));
  EXPECT_TRUE(std::filesystem::exists(scratch / "shot_02.png"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "shot_03.png"));
}

TEST(RenderVideo, NumberedPicturesWithAlphaAndSixteenBitsKeepBoth) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  std::string log;
  // Two 16-bit RGBA pictures numbered from 7, half transparent.
  ASSERT_EQ(cli::RunAndRead(
                {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x64:r=25", "-frames:v", "2", "-vf",
                 "format=rgba,colorchannelmixer=aa=0.5,format=rgba64be", "-start_number", "7", scratch / "in_%d.png"},
                log),
            0);
  struct Case {
    std::string output;
    std::string expected;
  } cases[] = {
      // As ffmpeg's decoders give them back: ProRes 4444 at 12 bits, FFV1 as planar RGBA.
      {"alpha.mov", "codec_name=prores\nprofile=4444\npix_fmt=yuva444p12le\n"},
      {"alpha.mkv", "codec_name=ffv1\npix_fmt=gbrap16le\n"},
      {"out_%03d.tiff", "codec_name=tiff\npix_fmt=rgba64le\n"},
      {"flat.mp4", "codec_name=h264\npix_fmt=yuv420p10le\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const test::ToolResult r =
        RunTool(RenderCommand, "render", {scratch / "in_%d.png", scratch / c.output, "--rate", "24", "--threads", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Only H.264 drops the alpha, and says so.
    EXPECT_EQ(r.err.find("alpha is not kept") != std::string::npos, c.output == "flat.mp4") << r.err;
    const std::string probed =
        Probe(cli::IsSequenceName(c.output) ? cli::SequenceFileName(scratch / c.output, 7) : scratch / c.output,
              "codec_name,profile,pix_fmt,r_frame_rate");
    size_t from = 0;
    for (size_t at; (at = c.expected.find('\n', from)) != std::string::npos; from = at + 1)
      EXPECT_NE(probed.find(c.expected.substr(from, at - from + 1)), std::string::npos)
          << c.expected.substr(from, at - from) << " in\n"
          << probed;
    if (!cli::IsSequenceName(c.output)) {
      EXPECT_NE(probed.find("r_frame_rate=24/1"), std::string::npos) << probed;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(scratch / "out_007.tiff"));
  EXPECT_TRUE(std::filesystem::exists(scratch / "out_008.tiff"));
}

TEST(RenderVideo, OutputsFfmpegCannotWriteFailBeforeRendering) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  ASSERT_TRUE(MakeClip(scratch / "clip.mp4", 3, false));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"out.y4m"}, 1, "cannot write these frames to a .y4m file: ERROR: yuv4mpeg can only handle"},
      {{"out.mp4", "--codec", "ffv1"}, 1, "a .mp4 file: Could not find tag for codec ffv1"},
      {{"out.mov", "--crf", "20"}, 2, "--crf is for H.264 and H.265; ProRes 422 HQ takes none"},
      {{"out.mkv", "--codec", "vp9"}, 2, "--codec takes h264, h265, prores, prores4444 or ffv1, not \"vp9\""},
      {{"out.png"}, 1, "is a video: name the output .mp4, .mov, .mkv or the like, or numbered pictures"},
      {{"out.mp4", "--frames", "5:9"}, 1, "--frames starts at 5, outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {scratch / "clip.mp4", scratch / c.args[0]};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const test::ToolResult r = RunTool(RenderCommand, "render", args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{"clip.mp4"});
  }
}

TEST(RenderPictures, EightBitPngWithABeforeAfterPicture) {
  Scratch scratch;
  const test::ToolResult r = RunTool(
      RenderCommand, "render",
      {kPortrait, scratch / "out.png", "--compare", scratch / "cmp.jpg", "--set", "Smooth=100", "--host", "ae"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("out.png: 512 x 512 in "), std::string::npos) << r.out;
  cli::Picture in, out, cmp;
  std::string error;
  ASSERT_TRUE(cli::ReadPicture(kPortrait, in, error)) << error;
  ASSERT_TRUE(cli::ReadPicture(scratch / "out.png", out, error)) << error;
  ASSERT_TRUE(cli::ReadPicture(scratch / "cmp.jpg", cmp, error)) << error;
  EXPECT_EQ(out.bits, 8);
  EXPECT_FALSE(out.alpha);  // an RGB picture comes back RGB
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
  for (size_t i = 0; i < deep.rgba.size(); i += 4)
    deep.rgba[i] = static_cast<uint16_t>(deep.rgba[i] | 0x55);  // low bits
  // Alpha that varies, kept through the render as it is.
  deep.alpha = true;
  for (size_t i = 3; i < deep.rgba.size(); i += 4) deep.rgba[i] = static_cast<uint16_t>(i * 7);
  if (!cli::WritePicture(scratch / "deep.tiff", deep, error)) {
    // The Windows build of the tool has no TIFF library and says so; everywhere else TIFF must work.
    if (error.find("without TIFF support") != std::string::npos) GTEST_SKIP() << error;
    FAIL() << error;
  }
  for (const char* host : {"ae", "premiere"}) {
    for (const char* out : {"out.png", "out.tif"}) {
      SCOPED_TRACE(std::string(host) + " " + out);
      const test::ToolResult r =
          RunTool(RenderCommand, "render", {scratch / "deep.tiff", scratch / out, "--host", host});
      ASSERT_EQ(r.code, 0) << r.err;
      cli::Picture result;
      ASSERT_TRUE(cli::ReadPicture(scratch / out, result, error)) << error;
      EXPECT_EQ(result.bits, 16);
      EXPECT_TRUE(result.alpha);
      ASSERT_EQ(result.rgba.size(), deep.rgba.size());
      EXPECT_LE(std::abs(static_cast<int>(result.rgba[4003]) - static_cast<int>(deep.rgba[4003])), 2);
      // Outside the face the low bits come back (within the host format's own rounding).
      EXPECT_LE(std::abs(static_cast<int>(result.rgba[0]) - static_cast<int>(deep.rgba[0])), 2);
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
    const std::string report = scratch / (std::string(host) + ".json");
    const test::ToolResult r =
        RunTool(RenderCommand, "render",
                {scratch / "clip.mp4", out, "--host", host, "--threads", "2", "--compare",
                 scratch / (std::string(host) + ".png"), "--look", "Soft Glam", "--report", report});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(": 12 frames of 320 x 320 in "), std::string::npos) << r.out;
    std::ifstream in(report);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("\"frames\": 12,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"facesTotal\": 12,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"retouch\": "), std::string::npos) << json;
    // Premiere Pro keeps each frame's faces where the report finds them; After Effects does not.
    EXPECT_NE(json.find(host == std::string("premiere") ? "\"facesPerFrame\": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]"
                                                        : "\"facesPerFrame\": [null, null"),
              std::string::npos)
        << json;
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
