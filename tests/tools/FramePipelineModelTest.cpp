// A video render with decoding, the effect and encoding overlapped writes the same files as with the three one
// after another, and a decoder or encoder that gives up partway through a clip ends the render with its reason and
// no output file.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/host/Entry.h"
#include "plugin/host/FaceCache.h"
#include "tools/ToolRun.h"
#include "tools/VideoFixture.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/FramePipeline.h"
#include "tools/brivana/HostControls.h"
#include "tools/brivana/ProcessPipe.h"

namespace brivana {
namespace {

using test::HaveFfmpeg;
using test::RunTool;
using test::Scratch;

const std::string kPortrait = BRIVANA_SAMPLES_DIR "/astronaut.png";

// The portrait drifting across a small frame, 12 frames at 25 frames/s, with a tone as its sound.
bool MakeClip(const std::string& path) {
  std::string out;
  return cli::RunAndRead({"ffmpeg",
                          "-v",
                          "error",
                          "-y",
                          "-loop",
                          "1",
                          "-i",
                          kPortrait,
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=48000",
                          "-filter_complex",
                          "[0:v]scale=360:360,crop=320:240:x='n*2':y='n',format=yuv420p[v]",
                          "-map",
                          "[v]",
                          "-map",
                          "1:a",
                          "-frames:v",
                          "12",
                          "-r",
                          "25",
                          "-c:v",
                          "libx264",
                          "-c:a",
                          "aac",
                          "-shortest",
                          path},
                         out) == 0;
}

// Every stream's packets as stored, each by its checksum: the file's content without what a container makes up
// anew each time (Matroska's random segment id).
std::string Packets(const std::string& path) {
  std::string out;
  EXPECT_EQ(
      cli::RunAndRead({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"}, out), 0);
  return out;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The face cache's clock moves by a millisecond each time it is read, whatever the machine's speed, so which cached
// faces are fresh enough does not depend on how long a frame took.
int64_t SteadyClock() {
  static std::atomic<int64_t> now{0};
  return now.fetch_add(1000) + 1000;
}

// Renders input into output through the effect linked into this program, as brivana render does.
void Render(hostemu::App app, int threads, bool sequential, const std::string& input, const std::string& output) {
  hostemu::Module module;
  module.path = "(linked)";
  module.registration = &PluginDataEntryFunction2;
  module.effectMain = &EffectMain;
  hostemu::Host host(module, app);
  ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
  ASSERT_EQ(host.ParamsSetup(), PF_Err_NONE);
  std::string error;
  ASSERT_TRUE(cli::ApplyLook(host, "Natural", error)) << error;
  ASSERT_TRUE(cli::SetControl(host, "Stabilize=Strong", error)) << error;
  cli::VideoInfo info;
  ASSERT_TRUE(cli::ProbeVideo(input, info, error)) << error;
  hostemu::Layout layout;
  ASSERT_TRUE(cli::LayoutFor(app, 8, layout, error)) << error;
  cli::Encoding encoding;
  ASSERT_TRUE(cli::ChooseEncoding(output, "", -1, info, 8, encoding, error)) << error;
  cli::VideoReader reader;
  ASSERT_TRUE(reader.Open(input, info, 8, error, -1, cli::DecoderOutputFormat(layout, 8, sequential))) << error;
  cli::StreamedClip clip(reader, layout, 8, info.width, info.height);
  host.state().clip = clip.AsClip();
  host.state().timeStep = info.rateDen;
  host.state().timeScale = static_cast<A_u_long>(info.rateNum);
  cli::VideoWriter writer;
  ASSERT_TRUE(writer.Open(output, info, 8, input, encoding, error, 1, cli::EncoderInputFormat(layout, 8, sequential)))
      << error;
  cli::PipelineSetup setup;
  setup.count = 1000;
  setup.threads = threads;
  setup.sequential = sequential;
  const cli::PipelineResult result = cli::RunPipeline(host, clip, writer, setup, nullptr);
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(result.rendered, 12);
  EXPECT_TRUE(reader.Close(error)) << error;
  EXPECT_TRUE(writer.Close(error)) << error;
}

TEST(FramePipeline, OverlappedStagesWriteTheSameFilesAsSequentialOnes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch scratch;
  const std::string input = scratch / "in.mp4";
  ASSERT_TRUE(MakeClip(input));
  FaceCache& cache = ProcessFaceCache();
  cache.now = &SteadyClock;
  struct Case {
    hostemu::App app;
    int threads;
    const char* ending;
  } cases[] = {
      // One host thread: the order in which the classic path caches and looks up faces is then fixed.
      {hostemu::App::PremierePro, 1, ".mkv"},   // lossless FFV1 from BGRA frames
      {hostemu::App::PremierePro, 1, ".mp4"},   // H.264 and the sound
      {hostemu::App::AfterEffects, 2, ".mov"},  // ProRes from ARGB frames
      {hostemu::App::AfterEffects, 2, ".mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app == hostemu::App::PremierePro ? "premiere " : "ae ") + c.ending);
    const std::string before = scratch / (std::string("sequential") + c.ending);
    const std::string after = scratch / (std::string("overlapped") + c.ending);
    Render(c.app, c.threads, true, input, before);
    Render(c.app, c.threads, false, input, after);
    const std::string a = Packets(before), b = Packets(after);
    EXPECT_GE(std::count(a.begin(), a.end(), '\n'), 12);
    EXPECT_EQ(a, b);
  }
  cache.now = nullptr;
}

#if !defined(_WIN32)  // the stand-in is a shell script
// A stand-in for ffmpeg on the search path that runs the real one, except that the decoder, or the encoder of the
// render (after the one-frame trial brivana makes first), gives up after about two frames with a reason.
void WriteFakeFfmpeg(const std::string& folder, const std::string& real, const std::string& role) {
  const std::string script = folder + "/ffmpeg";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "role=decoder\n"
                        << "case \" $* \" in *\" -i - \"*) role=encoder ;; esac\n"
                        << "if [ \"$role\" = " << role << " ]; then\n"
                        << "  runs=$(cat '" << folder << "/runs' 2>/dev/null || echo 0)\n"
                        << "  echo $((runs + 1)) > '" << folder << "/runs'\n"
                        << "  if [ $role = decoder ]; then\n"
                        << "    '" << real << "' \"$@\" | head -c 700000\n"
                        << "    echo '[fake @ 0x1] the decoder gave up on purpose' >&2; exit 1\n"
                        << "  elif [ \"$runs\" -ge 1 ]; then\n"
                        << "    head -c 700000 > /dev/null\n"
                        << "    echo '[fake @ 0x1] the encoder gave up on purpose' >&2; exit 1\n"
                        << "  fi\n"
                        << "fi\n"
                        << "exec '" << real << "' \"$@\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

TEST(FramePipeline, AStageGivingUpMidClipEndsTheRenderWithItsReasonAndNoFile) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string real;
  ASSERT_EQ(cli::RunAndRead({"sh", "-c", "command -v ffmpeg"}, real), 0);
  while (!real.empty() && (real.back() == '\n' || real.back() == '\r')) real.pop_back();
  Scratch scratch;
  const std::string input = scratch / "in.mp4";
  ASSERT_TRUE(MakeClip(input));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* role;
    const char* ending;
    const char* message;
  } cases[] = {
      {"decoder", ".mkv", "ffmpeg could not decode the whole video (the decoder gave up on purpose)"},
      {"encoder", ".mkv", "ffmpeg cannot write these frames to a .mkv file: the encoder gave up on purpose"},
      {"encoder", ".mp4", "ffmpeg cannot write these frames to a .mp4 file: the encoder gave up on purpose"},
  };
  for (const Case& c : cases) {
    for (const char* host : {"premiere", "ae"}) {
      SCOPED_TRACE(std::string(c.role) + " " + c.ending + " " + host);
      const std::string fake = scratch / "fake";
      std::filesystem::remove_all(fake);
      std::filesystem::create_directory(fake);
      WriteFakeFfmpeg(fake, real, c.role);
      setenv("PATH", (fake + ":" + path).c_str(), 1);
      const test::ToolResult r =
          RunTool(RenderCommand, "render", {input, scratch / (std::string("out") + c.ending), "--host", host});
      setenv("PATH", path.c_str(), 1);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(Bytes(fake + "/runs"), std::string(c.role) == "decoder" ? "1\n" : "2\n");
      std::filesystem::remove_all(fake);
      EXPECT_EQ(scratch.Files(), std::vector<std::string>{"in.mp4"});
    }
  }
}
#endif

}  // namespace
}  // namespace brivana
