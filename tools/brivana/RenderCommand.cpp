// brivana render INPUT OUTPUT: a still picture or a video through the effect, as After Effects or Premiere Pro
// renders it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin/platform/Platform.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/HostControls.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/RenderFrames.h"
#include "tools/brivana/Video.h"

using namespace brivana;

namespace {

constexpr const char* kUsage =
    "usage: brivana render INPUT OUTPUT [options]\n"
    "Renders a picture (PNG, JPEG, TIFF; 8 or 16 bits) or a video (anything ffmpeg reads; the sound is carried\n"
    "over) through the effect as the host renders it. OUTPUT's ending picks its kind: .png, .jpg or .tiff for a\n"
    "picture, .mp4, .mov, .mkv and the like for a video.\n"
    "  --host ae|premiere      After Effects (smart render) or Premiere Pro (classic render; the default)\n"
    "  --depth 8|16|32         bits per channel of the host frames (Premiere Pro: 8 or 32); default 8, or the\n"
    "                          deepest the host offers for a 16-bit picture\n"
    "  --look NAME             picks a Look preset first (brivana look NAME lists what it sets)\n"
    "  --set \"Name=value\"      sets one control by its name in brivana controls; may be repeated\n"
    "  --threads N             host threads rendering frames at once (default: the processor count, at most 4)\n"
    "  --compare FILE          also writes a before/after picture (.png, .jpg or .tiff) of the middle frame\n"
    "  --module PATH           the effect module (default: the one beside brivana)\n";

struct RenderOptions {
  std::string input, output, compare, look, modulePath;
  std::vector<std::string> sets;
  hostemu::App app = hostemu::App::PremierePro;
  int depth = 0;  // 0: chosen from the input
  int threads = 0;
  bool help = false;
  std::string error;
};

bool ParseCount(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

RenderOptions Parse(int argc, char** argv) {
  RenderOptions o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc && o.error.empty(); ++i) {
    std::string a = argv[i], value;
    const bool takesValue = a == "--host" || a == "--depth" || a == "--look" || a == "--set" || a == "--threads" ||
                            a == "--compare" || a == "--module";
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else if (takesValue) {
      if (i + 1 >= argc) {
        o.error = a + " needs a value";
        break;
      }
      value = argv[++i];
    }
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--host") {
      if (value == "ae" || value == "aftereffects") {
        o.app = hostemu::App::AfterEffects;
      } else if (value == "premiere" || value == "pr") {
        o.app = hostemu::App::PremierePro;
      } else {
        o.error = "--host takes ae or premiere, not \"" + value + "\"";
      }
    } else if (a == "--depth") {
      if (!ParseCount(value, 8, 32, o.depth) || (o.depth != 8 && o.depth != 16 && o.depth != 32))
        o.error = "--depth takes 8, 16 or 32, not \"" + value + "\"";
    } else if (a == "--threads") {
      if (!ParseCount(value, 1, 64, o.threads)) o.error = "--threads takes a number from 1 to 64, not \"" + value + "\"";
    } else if (a == "--look") {
      o.look = value;
    } else if (a == "--set") {
      o.sets.push_back(value);
    } else if (a == "--compare") {
      o.compare = value;
    } else if (a == "--module") {
      o.modulePath = value;
    } else if (a.size() > 1 && a[0] == '-') {
      o.error = "unknown option " + a;
    } else {
      positional.push_back(a);
    }
  }
  if (o.help || !o.error.empty()) return o;
  if (positional.size() != 2) {
    o.error = "name an input and an output";
    return o;
  }
  o.input = positional[0];
  o.output = positional[1];
  if (o.output == o.input) o.error = "the output would overwrite the input";
  if (!o.compare.empty() && (o.compare == o.input || o.compare == o.output))
    o.error = "--compare would overwrite the input or the output";
  if (!o.compare.empty() && !cli::IsPictureName(o.compare))
    o.error = "--compare writes a picture: name it .png, .jpg or .tiff";
  return o;
}

int Fail(const std::string& message) {
  cli::PrintError("brivana render: " + message + "\n");
  return cli::kExitFailed;
}

std::string Rate(double framesPerSecond) { return cli::FormatNumber(std::round(framesPerSecond * 10) / 10); }

int RenderStill(hostemu::Host& host, const RenderOptions& o) {
  cli::Picture picture;
  std::string error;
  if (!cli::IsPictureName(o.output)) return Fail(o.input + " is a picture: name the output .png, .jpg or .tiff");
  if (!cli::ReadPicture(o.input, picture, error)) return Fail(error);
  const int depth = o.depth ? o.depth : picture.bits == 16 ? (o.app == hostemu::App::PremierePro ? 32 : 16) : 8;
  hostemu::Layout layout;
  if (!cli::LayoutFor(o.app, depth, layout, error)) return Fail(error);

  const std::shared_ptr<hostemu::World> input = cli::WorldOf(picture, layout);
  host.state().clip = {layout, picture.width, picture.height, [input](int64_t) { return input; }};
  host.state().timeStep = 0;  // a still: no neighbour frames
  host.state().timeScale = 1;
  auto output = hostemu::NewWorld(layout, picture.width, picture.height);
  cli::Progress progress(1);
  const hostemu::FrameResult r = host.RenderFrame(0, *output);
  const double seconds = progress.Seconds();
  if (r.err != PF_Err_NONE) return Fail("the effect answered error " + std::to_string(r.err));
  const cli::Picture result = cli::PictureOf(*output, picture.bits);
  if (!cli::WritePicture(o.output, result, error)) return Fail(error);
  if (!o.compare.empty() && !cli::WritePicture(o.compare, cli::SideBySide(picture, result), error)) return Fail(error);
  cli::Print(o.output + ": " + std::to_string(picture.width) + " x " + std::to_string(picture.height) + " in " +
             cli::FormatNumber(seconds) + " s\n");
  return cli::kExitOk;
}

int RenderVideo(hostemu::Host& host, const RenderOptions& o) {
  std::string error;
  cli::VideoInfo info;
  if (!cli::ProbeVideo(o.input, info, error)) return Fail(error);
  if (cli::IsPictureName(o.output)) return Fail(o.input + " is a video: name the output .mp4, .mov, .mkv or the like");
  const int depth = o.depth ? o.depth : 8;
  hostemu::Layout layout;
  if (!cli::LayoutFor(o.app, depth, layout, error)) return Fail(error);
  const int bits = depth == 8 ? 8 : 16;

  cli::VideoReader reader;
  if (!reader.Open(o.input, info, bits, error)) return Fail(error);
  cli::StreamedClip clip(reader, layout, bits, info.width, info.height);
  host.state().clip = clip.AsClip();
  host.state().timeStep = info.rateDen;  // frame i at i * rateDen / rateNum seconds
  host.state().timeScale = static_cast<A_u_long>(info.rateNum);

  const std::string temporary = cli::TemporaryNameFor(o.output);
  cli::VideoWriter writer;
  if (!writer.Open(temporary, info, bits, o.input, error)) return Fail(error);

  const int64_t compareFrame = info.frames > 0 ? info.frames / 2 : 0;
  cli::Picture before, after;
  std::vector<uint8_t> raw;
  std::string failure;
  int64_t rendered = 0;
  const int threads =
      o.threads ? o.threads : std::max(1, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
  cli::Progress progress(info.frames);
  host.RenderClip(0, INT64_MAX / 4, threads, [&](int64_t frame, const hostemu::World& out,
                                                  const hostemu::FrameResult& r) {
    if (clip.Ended() && frame >= clip.Count()) return false;  // the end of the video
    if (r.err != PF_Err_NONE) {
      failure = "the effect answered error " + std::to_string(r.err) + " on frame " + std::to_string(frame);
      return false;
    }
    raw.resize(size_t(out.world.width) * out.world.height * (bits == 16 ? 8 : 4));
    if (bits == 16) {
      hostemu::GetRgba16(out, reinterpret_cast<uint16_t*>(raw.data()));
    } else {
      hostemu::GetRgba8(out, raw.data());
    }
    if (!writer.Write(raw.data())) {
      failure = "ffmpeg stopped taking frames";
      return false;
    }
    if (!o.compare.empty() && frame == compareFrame) {
      if (const auto input = clip.Frame(frame)) before = cli::PictureOf(*input, 8);
      after = cli::PictureOf(out, 8);
    }
    rendered = frame + 1;
    clip.Delivered(frame);
    progress.Update(rendered);
    return true;
  });
  progress.Finish();
  const double seconds = progress.Seconds();

  std::string readError, writeError;
  const bool readOk = reader.Close(readError);
  const bool writeOk = writer.Close(writeError);
  if (failure.empty() && !readOk) failure = o.input + ": " + readError;
  if (failure.empty() && rendered == 0) failure = o.input + " has no frames";
  // A file that holds fewer frames than it says is cut short; its rendering would be too.
  const int64_t missing = info.frames - rendered;
  if (failure.empty() && info.frames > 0 &&
      (info.frameCountExact ? missing > 0 : missing > std::max<int64_t>(2, info.frames / 20))) {
    failure = o.input + " ends after " + std::to_string(rendered) + " of its " + std::to_string(info.frames) +
              " frames";
  }
  if (failure.empty() && !writeOk) failure = writeError;
  if (failure.empty() && !o.compare.empty() && (before.rgba.empty() || after.rgba.empty()))
    failure = "the frame for --compare was not rendered";
  if (failure.empty() && !o.compare.empty() && !cli::WritePicture(o.compare, cli::SideBySide(before, after), error))
    failure = error;
  if (!failure.empty()) {
    cli::RemoveFile(temporary);
    return Fail(failure);
  }
  if (!cli::MoveIntoPlace(temporary, o.output, error)) return Fail(error);
  cli::Print(o.output + ": " + std::to_string(rendered) + " frames of " + std::to_string(info.width) + " x " +
             std::to_string(info.height) + " in " + cli::FormatNumber(seconds) + " s, " +
             Rate(static_cast<double>(rendered) / std::max(seconds, 1e-6)) + " frames/s\n");
  return cli::kExitOk;
}

}  // namespace

int RenderCommand(int argc, char** argv) {
  const RenderOptions o = Parse(argc, argv);
  if (o.help) {
    cli::Print(kUsage);
    return cli::kExitOk;
  }
  if (!o.error.empty()) {
    cli::PrintError("brivana render: " + o.error + "\n" + kUsage);
    return cli::kExitUsage;
  }
  cli::Arguments args;
  args.modulePath = o.modulePath.empty() ? hostemu::DefaultModulePath() : o.modulePath;
  std::unique_ptr<hostemu::Host> host = cli::StartHost(args, o.app);
  if (!host) return cli::kExitFailed;
  std::string error;
  if (!o.look.empty() && !cli::ApplyLook(*host, o.look, error)) {
    cli::PrintError("brivana render: " + error + "\n");
    return cli::kExitUsage;
  }
  for (const std::string& s : o.sets) {
    if (!cli::SetControl(*host, s, error)) {
      cli::PrintError("brivana render: " + error + "\n");
      return cli::kExitUsage;
    }
  }
  if (!platform::FileExists(o.input)) return Fail("cannot open " + o.input + ": no such file");
  return cli::IsPictureName(o.input) ? RenderStill(*host, o) : RenderVideo(*host, o);
}
