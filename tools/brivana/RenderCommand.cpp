// brivana render INPUT OUTPUT: a still picture or a video through the effect, as After Effects or Premiere Pro
// renders it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/host/Entry.h"
#include "plugin/host/FaceCache.h"
#include "plugin/platform/Platform.h"
#include "plugin/services/SpeedReport.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/FileChecks.h"
#include "tools/brivana/FramePipeline.h"
#include "tools/brivana/HostControls.h"
#include "tools/brivana/ImageSequence.h"
#include "tools/brivana/Pictures.h"
#include "tools/brivana/RenderFrames.h"
#include "tools/brivana/Video.h"

using namespace brivana;

namespace {

constexpr const char* kUsageHeader =
    "usage: brivana render INPUT OUTPUT [options]\n"
    "Renders a picture (PNG, JPEG, TIFF; 8 or 16 bits), a video (anything ffmpeg reads; the sound is carried over)\n"
    "or numbered pictures (shot_%04d.png) through the effect as the host renders it. OUTPUT's ending picks its\n"
    "kind: .png, .jpg or .tiff for a picture; .mp4 (H.264), .mov (ProRes 422 HQ, or 4444 when the input has\n"
    "alpha), .mkv (FFV1, lossless) and the like for a video; a numbered .png, .tiff or .jpg name for pictures.\n";

struct RenderOptions {
  std::string input, output, compare, look, modulePath, codec, report;
  std::vector<std::string> sets;
  hostemu::App app = hostemu::App::PremierePro;
  int depth = 0;  // 0: chosen from the input
  int threads = 0;
  int crf = -1;                             // -1: the codec's default
  int64_t firstFrame = -1, lastFrame = -1;  // --frames; -1 where left open
  int rateNum = 25, rateDen = 1;            // of numbered pictures read in
  bool help = false;
  std::string error;
};

bool ParseFrame(const std::string& text, int64_t& value) {
  if (text.empty()) return true;  // left open
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (!end || *end != '\0' || v < 0 || v > (static_cast<int64_t>(1) << 40)) return false;
  value = v;
  return true;
}

// "25", "30000/1001", "23.976" (read as 24000/1001, as are 29.97 and 59.94).
bool ParseRate(const std::string& text, int& num, int& den) {
  char* end = nullptr;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    int n = 0, d = 0;
    if (!cli::ParseInt(text.substr(0, slash), 1, 1000000, n) || !cli::ParseInt(text.substr(slash + 1), 1, 1000000, d))
      return false;
    num = n, den = d;
    return true;
  }
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || !end || *end != '\0' || !(v >= 0.01 && v <= 1000)) return false;
  for (const double ntsc : {23.976, 29.97, 59.94}) {
    if (std::fabs(v - ntsc) < 0.001) {
      num = static_cast<int>(std::lround(ntsc * 1001 / 1000)) * 1000;
      den = 1001;
      return true;
    }
  }
  num = static_cast<int>(std::lround(v * 1000));
  den = 1000;
  for (const int k : {2, 5}) {
    while (num % k == 0 && den % k == 0) num /= k, den /= k;
  }
  return true;
}

std::vector<cli::Option> OptionTable(RenderOptions& o) {
  const auto host = [&o](const std::string& v) {
    if (v == "ae" || v == "aftereffects") {
      o.app = hostemu::App::AfterEffects;
    } else if (v == "premiere" || v == "pr") {
      o.app = hostemu::App::PremierePro;
    } else {
      return "--host takes ae or premiere, not \"" + v + "\"";
    }
    return std::string();
  };
  const auto frames = [&o](const std::string& v) {
    const size_t colon = v.find(':');
    if (colon == std::string::npos || !ParseFrame(v.substr(0, colon), o.firstFrame) ||
        !ParseFrame(v.substr(colon + 1), o.lastFrame) ||
        (o.firstFrame >= 0 && o.lastFrame >= 0 && o.lastFrame < o.firstFrame))
      return "--frames takes FIRST:LAST, frame numbers with LAST not before FIRST, not \"" + v + "\"";
    return std::string();
  };
  return {
      {"--host", "ae|premiere", "After Effects (smart render) or Premiere Pro (classic render; the default)", host},
      {"--depth", "8|16|32",
       "bits per channel of the host frames (Premiere Pro: 8 or 32); default 8, or the\n"
       "deepest the host offers for input of more than 8 bits",
       [&o](const std::string& v) {
    if (!cli::ParseInt(v, 8, 32, o.depth) || (o.depth != 8 && o.depth != 16 && o.depth != 32))
      return "--depth takes 8, 16 or 32, not \"" + v + "\"";
    return std::string();
       }},
      {"--look", "NAME", "picks a Look preset first (brivana look NAME lists what it sets)", cli::Keep(o.look)},
      {"--set", "\"Name=value\"", "sets one control by its name in brivana controls; may be repeated",
       [&o](const std::string& v) {
    o.sets.push_back(v);
    return std::string();
       }},
      {"--threads", "N", "host threads rendering frames at once (default: the processor count, at most 4)",
       [&o](const std::string& v) {
    return cli::ParseInt(v, 1, 64, o.threads) ? std::string()
                                              : "--threads takes a number from 1 to 64, not \"" + v + "\"";
       }},
      {"--compare", "FILE", "also writes a before/after picture (.png, .jpg or .tiff) of the middle frame",
       cli::Keep(o.compare)},
      {"--codec", "NAME", "the video codec instead of the ending's: h264, h265, prores, prores4444, ffv1",
       cli::Keep(o.codec)},
      {"--crf", "N", "quality of H.264 and H.265, 0 (lossless) to 51 (default 16 and 18)",
       [&o](const std::string& v) {
    return cli::ParseInt(v, 0, 51, o.crf) ? std::string() : "--crf takes a number from 0 to 51, not \"" + v + "\"";
       }},
      {"--frames", "FIRST:LAST",
       "renders only these frames (a video counts from 0, numbered pictures by their\n"
       "numbers; either end may be left out); a part of a video is written without sound",
       frames},
      {"--rate", "FPS", "frames per second of numbered pictures read in (default 25; 30000/1001 and the\nlike allowed)",
       [&o](const std::string& v) {
    return ParseRate(v, o.rateNum, o.rateDen)
               ? std::string()
               : "--rate takes frames per second such as 25, 23.976 or 30000/1001, not \"" + v + "\"";
       }},
      {"--report", "FILE.json",
       "also writes frames, frames/s, the effect's stage times (ms per frame) and the\n"
       "faces of each frame (Premiere Pro) for scripts; the effect built into brivana (the\n"
       "same code as the module beside it) renders then, so its counters can be read",
       cli::Keep(o.report)},
      cli::ModuleOption(o.modulePath),
      };
}

cli::Syntax OptionSyntax() {
  cli::Syntax syntax;
  syntax.equals = cli::EqualsForm::kAll;
  syntax.helpColumn = 24;
  return syntax;
}

std::string Usage() {
  RenderOptions ignored;
  return cli::UsageText(kUsageHeader, OptionTable(ignored), OptionSyntax());
}

RenderOptions Parse(int argc, char** argv) {
  RenderOptions o;
  const cli::ParsedLine line = cli::ParseCommandLine(argc, argv, OptionTable(o), OptionSyntax());
  o.help = line.help;
  o.error = line.error;
  const std::vector<std::string>& positional = line.positional;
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
  if (!o.compare.empty() && (!cli::IsPictureName(o.compare) || cli::IsSequenceName(o.compare)))
    o.error = "--compare writes a picture: name it .png, .jpg or .tiff";
  if (!o.report.empty() && !o.modulePath.empty())
    o.error = "--report reads the counters of the effect built into brivana; it does not go with --module";
  return o;
}

// What a render came to, for --report.
struct RenderStats {
  int64_t frames = 0;
  double seconds = 0;
  std::vector<int> faces;  // per frame; -1 where unknown
};

// The effect as linked into this program: the same code as the module, with its speed counters at hand.
hostemu::Module LinkedEffect() {
  hostemu::Module m;
  m.path = "(linked)";
  m.registration = &PluginDataEntryFunction2;
  m.effectMain = &EffectMain;
  return m;
}

// Faces the classic render found for a frame, from the face cache it keeps them in (read as stored: the effect's
// own look-ups also ask that an entry be fresh, which a slow frame's may no longer be); -1 when it holds none.
int CachedFaceCount(const hostemu::Host& host, int64_t frame, int width, int height) {
  const hostemu::HostState& st = host.state();
  if (st.app != hostemu::App::PremierePro || st.timeStep == 0 || st.timeScale == 0) return -1;
  const double time = static_cast<double>(frame) * st.timeStep;
  const FrameKey key{st.filterInstanceId, std::llround(time * 1000000.0 / st.timeScale), width, height};
  FaceCache& cache = ProcessFaceCache();
  std::lock_guard<std::mutex> held(cache.lock);
  const auto it = cache.entries.find(key);
  return it == cache.entries.end() ? -1 : static_cast<int>(it->second.faces.size());
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int Fail(const std::string& message) {
  cli::PrintError("brivana render: " + message + "\n");
  return cli::kExitFailed;
}

std::string Rate(double framesPerSecond) { return cli::FormatNumber(std::round(framesPerSecond * 10) / 10); }

int RenderStill(hostemu::Host& host, const RenderOptions& o, RenderStats& stats) {
  cli::Picture picture;
  std::string error;
  if (!cli::IsPictureName(o.output) || cli::IsSequenceName(o.output))
    return Fail(o.input + " is a picture: name the output .png, .jpg or .tiff");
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
  const int32_t facesBefore = Speed().facesTotal.load();
  const hostemu::FrameResult r = host.RenderFrame(0, *output);
  const double seconds = progress.Seconds();
  stats.frames = 1;
  stats.seconds = seconds;
  stats.faces = {Speed().facesTotal.load() - facesBefore};
  if (r.err != PF_Err_NONE) return Fail("the effect answered error " + std::to_string(r.err));
  cli::Picture result = cli::PictureOf(*output, picture.bits);
  result.alpha = picture.alpha;
  if (!o.compare.empty() && !cli::WritePicture(o.compare, cli::SideBySide(picture, result), error)) return Fail(error);
  if (!cli::WritePicture(o.output, result, error)) {
    if (!o.compare.empty()) cli::RemoveFile(o.compare);
    return Fail(error);
  }
  cli::Print(o.output + ": " + std::to_string(picture.width) + " x " + std::to_string(picture.height) + " in " +
             cli::FormatNumber(seconds) + " s\n");
  return cli::kExitOk;
}

// The numbered files written so far under a pattern, removed.
void RemoveSequence(const std::string& pattern) {
  cli::SequenceFiles files;
  std::string ignored;
  while (cli::FindSequence(pattern, files, ignored)) {
    for (int64_t k = 0; k < files.count; ++k) cli::RemoveFile(cli::SequenceFileName(pattern, files.first + k));
  }
}

int RenderVideo(hostemu::Host& host, const RenderOptions& o, RenderStats& stats) {
  std::string error;
  cli::VideoInfo info;
  const bool sequenceIn = cli::IsSequenceName(o.input);
  if (!(sequenceIn ? cli::ProbeSequence(o.input, o.rateNum, o.rateDen, info, error)
                   : cli::ProbeVideo(o.input, info, error)))
    return Fail(error);
  const bool sequenceOut = cli::IsSequenceName(o.output);
  if (cli::IsPictureName(o.output) && !sequenceOut)
    return Fail(o.input +
                " is a video: name the output .mp4, .mov, .mkv or the like, or numbered pictures such as "
                "shot_%04d.png");
  const int depth = o.depth ? o.depth : info.deep ? (o.app == hostemu::App::PremierePro ? 32 : 16) : 8;
  hostemu::Layout layout;
  if (!cli::LayoutFor(o.app, depth, layout, error)) return Fail(error);
  const int bits = depth == 8 ? 8 : 16;
  cli::Encoding encoding;
  if (!cli::ChooseEncoding(o.output, o.codec, o.crf, info, bits, encoding, error)) {
    cli::PrintError("brivana render: " + error + "\n");
    return cli::kExitUsage;
  }

  // --frames counts a video's frames from 0 and numbered pictures by their numbers.
  const int64_t numberBase = info.sequence ? info.firstNumber : 0;
  const int64_t first = o.firstFrame >= 0 ? o.firstFrame - numberBase : 0;
  const int64_t last = o.lastFrame >= 0 ? o.lastFrame - numberBase : -1;  // -1: to the end
  if (first < 0 || (info.frames > 0 && info.frameCountExact && first >= info.frames)) {
    return Fail("--frames starts at " + std::to_string(first + numberBase) + ", outside " + o.input + "'s frames " +
                std::to_string(numberBase) + " to " +
                std::to_string(numberBase + std::max<int64_t>(0, info.frames - 1)));
  }

  // Written under temporary names and renamed when everything is done.
  const std::string ending = sequenceOut ? o.output.substr(o.output.find_last_of('.')) : "";
  const std::string temporary =
      sequenceOut ? cli::SequenceWithEnding(o.output, ".partial" + ending) : cli::TemporaryNameFor(o.output);
  // A codec the container cannot take, or an ending ffmpeg cannot write these frames to, fails before rendering.
  if (!cli::TryEncoding(temporary, info, bits, encoding, error)) return Fail(o.output + ": " + error);

  cli::VideoReader reader;
  // Frames after the last one rendered are decoded only as far as Strong stabilisation looks ahead.
  if (!reader.Open(o.input, info, bits, error, last >= 0 ? last + 3 : -1,
                   cli::DecoderOutputFormat(layout, bits, false)))
    return Fail(error);
  cli::StreamedClip clip(reader, layout, bits, info.width, info.height);
  clip.StartAt(first);
  host.state().clip = clip.AsClip();
  host.state().timeStep = info.rateDen;  // frame i at i * rateDen / rateNum seconds
  host.state().timeScale = static_cast<A_u_long>(info.rateNum);

  const int64_t outputFirstNumber = numberBase + first;
  cli::VideoWriter writer;
  if (!writer.Open(temporary, info, bits, first == 0 && last < 0 ? o.input : "", encoding, error, outputFirstNumber,
                   cli::EncoderInputFormat(layout, bits, false)))
    return Fail(error);
  if (info.alpha && !encoding.alpha) {
    cli::PrintError("brivana render: note: " + o.input + "'s alpha is not kept: " + encoding.name +
                    " has none (.mov ProRes 4444, .mkv FFV1, .png and .tiff keep it)\n");
  }

  const int64_t expected = info.frames > 0 ? (last >= 0 ? std::min(last + 1, info.frames) : info.frames) - first : -1;
  const int64_t compareFrame = first + (expected > 0 ? expected / 2 : 0);
  cli::Picture before, after;
  cli::PipelineSetup setup;
  setup.first = first;
  setup.count = last >= 0 ? last - first + 1 : INT64_MAX / 4;
  setup.threads =
      o.threads ? o.threads : std::max(1, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
  setup.bits = bits;
  cli::Progress progress(expected);
  int64_t written = 0;
  const cli::PipelineResult result =
      cli::RunPipeline(host, clip, writer, setup, [&](int64_t frame, const hostemu::World& out) {
        if (!o.compare.empty() && frame == compareFrame) {
          if (const auto input = clip.Frame(frame)) before = cli::PictureOf(*input, 8);
          after = cli::PictureOf(out, 8);
        }
        if (!o.report.empty()) stats.faces.push_back(CachedFaceCount(host, frame, info.width, info.height));
        progress.Update(++written);
      });
  progress.Finish();
  const double seconds = progress.Seconds();
  const int64_t rendered = result.rendered;
  std::string failure = result.failure;
  stats.frames = rendered;
  stats.seconds = seconds;

  std::string readError, writeError;
  const bool readOk = reader.Close(readError);
  const bool writeOk = writer.Close(writeError);
  // ffmpeg's own reason says more than a pipe that stopped taking frames.
  if (!writeOk && failure == cli::kEncoderStopped) failure = writeError;
  if (failure.empty() && !readOk) failure = o.input + ": " + readError;
  if (failure.empty() && rendered == 0) failure = o.input + " has no frames" + (first > 0 ? " there" : "");
  // A file that holds fewer frames than it says is cut short; its rendering would be too.
  const int64_t missing = expected - rendered;
  if (failure.empty() && expected > 0 &&
      (info.frameCountExact ? missing > 0 : missing > std::max<int64_t>(2, info.frames / 20))) {
    failure = o.input + " ends after " + std::to_string(first + rendered) + " of its " + std::to_string(info.frames) +
              " frames";
  }
  if (failure.empty() && !writeOk) failure = writeError;
  if (failure.empty() && !o.compare.empty() && (before.rgba.empty() || after.rgba.empty()))
    failure = "the frame for --compare was not rendered";
  if (failure.empty() && !o.compare.empty() && !cli::WritePicture(o.compare, cli::SideBySide(before, after), error))
    failure = error;
  if (!failure.empty()) {
    if (sequenceOut) {
      RemoveSequence(temporary);
    } else {
      cli::RemoveFile(temporary);
    }
    return Fail(failure);
  }
  if (sequenceOut) {
    for (int64_t k = 0; k < rendered; ++k) {
      if (!cli::MoveIntoPlace(cli::SequenceFileName(temporary, outputFirstNumber + k),
                              cli::SequenceFileName(o.output, outputFirstNumber + k), error)) {
        RemoveSequence(temporary);
        return Fail(error);
      }
    }
  } else if (!cli::MoveIntoPlace(temporary, o.output, error)) {
    return Fail(error);
  }
  cli::Print(o.output + ": " + std::to_string(rendered) + " frames of " + std::to_string(info.width) + " x " +
             std::to_string(info.height) + " in " + cli::FormatNumber(seconds) + " s, " +
             Rate(static_cast<double>(rendered) / std::max(seconds, 1e-6)) + " frames/s (" + encoding.name + ")\n");
  return cli::kExitOk;
}

bool WriteReport(const RenderOptions& o, const RenderStats& stats, const int64_t (&slotsBefore)[kSpeedSlotCount],
                 int32_t facesBefore, int32_t trackedBefore, std::string& error) {
  const double frames = static_cast<double>(std::max<int64_t>(1, stats.frames));
  std::string j = "{\n  \"input\": " + JsonText(o.input) + ",\n  \"output\": " + JsonText(o.output) +
                  ",\n  \"host\": \"" + (o.app == hostemu::App::PremierePro ? "premiere" : "ae") + "\"" +
                  ",\n  \"frames\": " + std::to_string(stats.frames) +
                  ",\n  \"seconds\": " + cli::FormatNumber(stats.seconds) + ",\n  \"framesPerSecond\": " +
                  cli::FormatNumber(static_cast<double>(stats.frames) / std::max(stats.seconds, 1e-6)) +
                  ",\n  \"stageMsPerFrame\": {";
  for (int k = 0; k < kSpeedSlotCount; ++k) {
    const double ms = static_cast<double>(Speed().slots[k].load() - slotsBefore[k]) / 1000.0 / frames;
    j += std::string(k ? ", " : "") + JsonText(SpeedSlotLabel(k)) + ": " + cli::FormatNumber(ms);
  }
  j += "},\n  \"facesTotal\": " + std::to_string(Speed().facesTotal.load() - facesBefore) +
       ",\n  \"framesTracked\": " + std::to_string(Speed().facesTracked.load() - trackedBefore) +
       ",\n  \"facesPerFrame\": [";
  for (size_t i = 0; i < stats.faces.size(); ++i)
    j += (i ? ", " : "") + (stats.faces[i] < 0 ? std::string("null") : std::to_string(stats.faces[i]));
  j += "]\n}\n";
  const std::string temporary = cli::TemporaryNameFor(o.report);
  if (!platform::WriteWholeFile(temporary, j.data(), j.size())) {
    cli::RemoveFile(temporary);
    error = "cannot write " + o.report;
    return false;
  }
  return cli::MoveIntoPlace(temporary, o.report, error);
}

}  // namespace

int RenderCommand(int argc, char** argv) {
  const RenderOptions o = Parse(argc, argv);
  if (const auto code = cli::AnswerHelpOrError("brivana render", o.help, o.error, Usage())) return *code;
  // Every file is looked at before the effect is loaded, so a bad name costs nothing and leaves nothing.
  std::string error;
  if (cli::SameFile(o.input, o.output) ||
      (!o.compare.empty() && (cli::SameFile(o.compare, o.input) || cli::SameFile(o.compare, o.output)))) {
    cli::PrintError("brivana render: " +
                    std::string(cli::SameFile(o.input, o.output)
                                    ? "the output would overwrite the input"
                                    : "--compare would overwrite the input or the output") +
                    "\n");
    return cli::kExitUsage;
  }
  if (!cli::CheckInputFile(o.input, error)) return Fail(error);
  if (!cli::CheckOutputFile(o.output, error)) return Fail(error);
  if (!o.compare.empty() && !cli::CheckOutputFile(o.compare, error)) return Fail(error);
  if (!o.report.empty() && (cli::SameFile(o.report, o.input) || cli::SameFile(o.report, o.output) ||
                            (!o.compare.empty() && cli::SameFile(o.report, o.compare)))) {
    cli::PrintError("brivana render: --report would overwrite the input or an output\n");
    return cli::kExitUsage;
  }
  if (!o.report.empty() && !cli::CheckOutputFile(o.report, error)) return Fail(error);

  std::unique_ptr<hostemu::Host> host;
  if (!o.report.empty()) {
    host = std::make_unique<hostemu::Host>(LinkedEffect(), o.app);
    if (host->GlobalSetup() != PF_Err_NONE || host->ParamsSetup() != PF_Err_NONE)
      return Fail("the effect could not be set up");
  } else {
    cli::Arguments args;
    args.modulePath = o.modulePath.empty() ? hostemu::DefaultModulePath() : o.modulePath;
    host = cli::StartHost(args, o.app);
    if (!host) return cli::kExitFailed;
  }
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
  const bool still = cli::IsPictureName(o.input) && !cli::IsSequenceName(o.input);
  int64_t slotsBefore[kSpeedSlotCount];
  for (int k = 0; k < kSpeedSlotCount; ++k) slotsBefore[k] = Speed().slots[k].load();
  const int32_t facesBefore = Speed().facesTotal.load(), trackedBefore = Speed().facesTracked.load();
  RenderStats stats;
  const int code = still ? RenderStill(*host, o, stats) : RenderVideo(*host, o, stats);
  if (code != cli::kExitOk || o.report.empty()) return code;
  if (!WriteReport(o, stats, slotsBefore, facesBefore, trackedBefore, error)) return Fail(error);
  return code;
}
