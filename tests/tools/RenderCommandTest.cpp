// brivana render's refusals: bad options and control values are refused before anything renders, and bad input
// fails with a clear message, leaving no output file behind (not even a partly written one).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/brivana/Commands.h"
#include "tools/brivana/HostControls.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/ProcessPipe.h"
#include "tools/ToolRun.h"

namespace brivana {
namespace {

using test::RunTool;
using test::Scratch;

const std::string kPortrait = BRIVANA_SAMPLES_DIR "/astronaut.png";

TEST(RenderCommand, RefusesOptionsAndControlValuesItCannotUse) {
  Scratch scratch;
  const std::string out = scratch / "out.png";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{kPortrait}, 2, "name an input and an output"},
      {{kPortrait, out, "--host", "resolve"}, 2, "--host takes ae or premiere"},
      {{kPortrait, out, "--depth", "12"}, 2, "--depth takes 8, 16 or 32"},
      {{kPortrait, out, "--threads", "0"}, 2, "--threads takes a number from 1 to 64"},
      {{kPortrait, out, "--compare", scratch / "cmp.mp4"}, 2, "--compare writes a picture"},
      {{kPortrait, kPortrait}, 2, "would overwrite the input"},
      {{kPortrait, out, "--frobnicate"}, 2, "unknown option --frobnicate"},
      {{kPortrait, out, "--crf", "52"}, 2, "--crf takes a number from 0 to 51"},
      {{kPortrait, out, "--frames", "9:3"}, 2, "--frames takes FIRST:LAST"},
      {{kPortrait, out, "--frames", "9"}, 2, "--frames takes FIRST:LAST"},
      {{kPortrait, out, "--rate", "0"}, 2, "--rate takes frames per second"},
      {{kPortrait, out, "--report", scratch / "r.json", "--module", "x.so"}, 2, "it does not go with --module"},
      {{kPortrait, out, "--compare", scratch / "cmp_%03d.png"}, 2, "--compare writes a picture"},
      {{kPortrait, out, "--set", "Smoothness=50"}, 2, "no control named \"Smoothness\""},
      {{kPortrait, out, "--set", "Smooth=101"}, 2, "Smooth takes a number from 0 to 100, not \"101\""},
      {{kPortrait, out, "--set", "Chin Length=-100.5"}, 2, "Chin Length takes a number from -100 to 100"},
      {{kPortrait, out, "--set", "Smooth"}, 2, "--set takes \"Control Name=value\""},
      {{kPortrait, out, "--set", "Stabilize=Very Strong"}, 2, "Stabilize takes Off, Normal or Strong"},
      {{kPortrait, out, "--set", "Apply To=8"}, 2, "Apply To takes All Faces, Face 1"},
      {{kPortrait, out, "--set", "Show Face Numbers=maybe"}, 2, "Show Face Numbers takes on or off"},
      {{kPortrait, out, "--set", "Lip Color=300 0 0"}, 2, "Lip Color takes a colour"},
      {{kPortrait, out, "--look", "Glamour"}, 2, "no Look named \"Glamour\"; the Looks are Custom, Natural"},
      {{kPortrait, out, "--host", "premiere", "--depth", "16"}, 1, "Premiere Pro renders the effect at 8 or 32 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test::ToolResult r = RunTool(RenderCommand, "render", c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(scratch.Files().empty());
  }
}

// Bytes of a file, cut to keep of them.
void WriteCut(const std::string& from, const std::string& to, size_t keep) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(to, std::ios::binary) << bytes.substr(0, std::min(keep, bytes.size()));
}

TEST(RenderCommand, BadInputFailsClearlyAndLeavesNoFileBehind) {
  Scratch scratch;
  {
    std::ofstream(scratch / "notes.png") << "not a picture";
    std::ofstream(scratch / "notes.mp4") << "not a video either";
    // A PNG header claiming 20000 x 20000 pixels, and nothing after it.
    const unsigned char huge[] = {0x89, 'P',  'N',  'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                                  0,    0x4E, 0x20, 0,   0,    0x4E, 0x20, 8,    6, 0, 0, 0,  0,   0,   0,   0};
    std::ofstream(scratch / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(huge), sizeof huge);
  }
  cli::Picture small;
  small.width = small.height = 64;
  small.rgba.assign(64 * 64 * 4, 200);
  std::string error;
  ASSERT_TRUE(cli::WritePicture(scratch / "whole.png", small, error)) << error;
  ASSERT_TRUE(cli::WritePicture(scratch / "whole.jpg", small, error)) << error;
  WriteCut(scratch / "whole.png", scratch / "cut.png", std::filesystem::file_size(scratch / "whole.png") - 20);
  WriteCut(scratch / "whole.jpg", scratch / "cut.jpg", std::filesystem::file_size(scratch / "whole.jpg") / 2);
  {
    // The whole small JPEG, its header claiming 8000 x 8000 pixels: far too few bytes for that picture.
    std::ifstream in(scratch / "whole.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    bytes.replace(frame + 5, 4, "\x1F\x40\x1F\x40");
    std::ofstream(scratch / "claims-more.jpg", std::ios::binary) << bytes;
  }
  std::filesystem::remove(scratch / "whole.jpg");
  std::filesystem::create_directory(scratch / "dir.png");
  const std::vector<std::string> fixtures = scratch.Files();

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
    bool probes = false;  // told apart only by ffprobe, which a Windows test run under wine does not have
  } cases[] = {
      {{scratch / "missing.png", scratch / "out.png"}, 1, "cannot open"},
      {{scratch / "missing.mov", scratch / "out.mp4"}, 1, "no such file"},
      {{scratch / "dir.png", scratch / "out.png"}, 1, "dir.png: it is a folder"},
      {{scratch / "notes.png", scratch / "out.png"}, 1, "is not a PNG, JPEG or TIFF picture"},
      {{scratch / "huge.png", scratch / "out.png"}, 1, "huge.png is 20000 x 20000 pixels, more than the tool reads"},
      {{scratch / "cut.png", scratch / "out.png"}, 1, "cut.png is cut short"},
      {{scratch / "cut.jpg", scratch / "out.png"}, 1, "cut.jpg is cut short"},
      {{scratch / "claims-more.jpg", scratch / "out.png"}, 1, "claims-more.jpg is cut short"},
      {{scratch / "notes.mp4", scratch / "out.mp4"}, 1, "is not a video or picture brivana can read", true},
      {{kPortrait, scratch / "out.mp4"}, 1, "is a picture: name the output .png, .jpg or .tiff"},
      {{kPortrait, scratch / "out.bmp"}, 1, "is a picture: name the output"},
      // Outputs are looked at before anything renders.
      {{kPortrait, scratch / "nowhere/out.png"}, 1, "the folder"},
      {{scratch / "notes.mp4", scratch / "nowhere/out.mp4"}, 1, "nowhere does not exist"},
      {{kPortrait, scratch / "dir.png"}, 1, "cannot write " + (scratch / "dir.png") + ": it is a folder"},
      {{kPortrait, scratch / "out.png", "--compare", scratch / "nowhere/cmp.png"}, 1, "nowhere does not exist"},
      {{scratch / "whole.png", scratch / "../" + scratch.folder.filename().string() + "/whole.png"},
       2,
       "the output would overwrite the input"},
  };
  std::string version;
  const bool haveFfprobe = cli::RunAndRead({"ffprobe", "-version"}, version) == 0;
  for (const Case& c : cases) {
    if (c.probes && !haveFfprobe) continue;
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test::ToolResult r = RunTool(RenderCommand, "render", c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(scratch.Files(), fixtures);
  }
}

TEST(HostControls, SetsControlsByTheirNamesAsTheHostHoldsThem) {
  cli::Arguments args;
  args.modulePath = hostemu::DefaultModulePath();
  testing::internal::CaptureStderr();
  std::unique_ptr<hostemu::Host> host = cli::StartHost(args, hostemu::App::PremierePro);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(host);
  std::string error;
  auto valueOf = [&](const char* name) -> const PF_ParamDef& {
    for (size_t i = 1; i < host->state().params.size(); ++i)
      if (std::string(host->state().params[i].def.name) == name &&
          host->state().params[i].def.param_type != PF_Param_GROUP_START)
        return host->state().params[i].def;
    static PF_ParamDef none{};
    ADD_FAILURE() << "no " << name;
    return none;
  };
  EXPECT_TRUE(cli::SetControl(*host, "smooth = 80.5", error)) << error;
  EXPECT_EQ(valueOf("Smooth").u.fs_d.value, 80.5);
  EXPECT_TRUE(cli::SetControl(*host, "Filter=Golden Hour", error)) << error;  // the popup, not its group
  EXPECT_EQ(valueOf("Filter").u.pd.value, 10);
  EXPECT_TRUE(cli::SetControl(*host, "Stabilize=3", error)) << error;
  EXPECT_EQ(valueOf("Stabilize").u.pd.value, 3);
  EXPECT_TRUE(cli::SetControl(*host, "Show Face Numbers=on", error)) << error;
  EXPECT_EQ(valueOf("Show Face Numbers").u.bd.value, 1);
  EXPECT_TRUE(cli::SetControl(*host, "Lip Color=#FF8000", error)) << error;
  EXPECT_EQ(valueOf("Lip Color").u.cd.value.green, 0x80);
  EXPECT_TRUE(cli::SetControl(*host, "Iris Color=10, 20, 30", error)) << error;
  EXPECT_EQ(valueOf("Iris Color").u.cd.value.blue, 30);
  // A Look through --set works as picking it: the effect writes its sliders.
  EXPECT_TRUE(cli::SetControl(*host, "Look=Men", error)) << error;
  EXPECT_EQ(valueOf("Texture").u.fs_d.value, 110);
  EXPECT_EQ(valueOf("Smooth").u.fs_d.value, 30);
  EXPECT_EQ(valueOf("Look").u.pd.value, 4);
}

}  // namespace
}  // namespace brivana
