// brivana steady: how the effect holds faces on moving footage, at Stabilize Off, Normal and Strong, on clips made
// from the sample portraits with a known motion and face count.
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "plugin/host/Entry.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/SteadyMeasure.h"

using namespace brivana;

namespace {

constexpr const char* kUsageHeader =
    "usage: brivana steady [options]\n"
    "Renders clips made from the sample portraits (pans of 1 and 2 pixels per frame, a slow zoom, a slow turn, a\n"
    "still with fresh sensor noise in every frame, a small face with noise, a hand-held shake) through the effect\n"
    "at Stabilize Off, Normal and Strong, and prints for each: frames with the wrong face count, the landmarks'\n"
    "jitter once the known motion is taken out (frame pixels and face widths), how far steadying moves them from\n"
    "where Off puts them (trail), and the frame-to-frame change of the retouch where the picture stays the same.\n";

struct Options {
  cli::SteadySetup setup;
  std::vector<int> clips;
  std::vector<hostemu::App> paths = {hostemu::App::PremierePro, hostemu::App::AfterEffects};
  std::string samples = BRIVANA_SAMPLES_FOLDER;
  bool help = false;
  std::string error;
};

std::vector<cli::Option> OptionTable(Options& o) {
  const int clipCount = static_cast<int>(cli::SteadyClips().size());
  const auto clips = [&o, clipCount](const std::string& value) {
    for (const std::string& s : cli::SplitList(value)) {
      int c = 0;
      if (!cli::ParseInt(s, 1, clipCount, c))
        return "--clips takes clip numbers from 1 to " + std::to_string(clipCount);
      o.clips.push_back(c - 1);
    }
    return std::string();
  };
  return {
      {"--frames", "N", "frames per clip (default 60)",
       [&o](const std::string& v) {
    return cli::ParseInt(v, 3, 100000, o.setup.frames) ? "" : "--frames takes a number from 3";
       }},
      {"--clips", "LIST", "clip numbers from 1, as listed (default: all)", clips},
      {"--paths", "LIST", "classic (Premiere Pro) and/or smart (After Effects) (default classic,smart)",
       [&o](const std::string& v) { return cli::ParseRenderPaths(v, o.paths); }},
      {"--size", "WxH", "frame size (default 1024x720)",
       [&o](const std::string& v) {
    return cli::ParseSize(v, 64, 8192, o.setup.width, o.setup.height) ? "" : "--size takes a size like 1024x720";
       }},
      {"--look", "NAME", "the Look whose controls render (default \"Beauty Ad\"; \"default\": controls as they come)",
       cli::Keep(o.setup.look)},
      {"--samples", "FOLDER", "the sample portraits (default: the shared samples folder)", cli::Keep(o.samples)},
      };
}

cli::Syntax OptionSyntax() { return cli::OptionsOnlySyntax(18); }

Options Parse(int argc, char** argv) {
  Options o;
  const cli::ParsedLine line = cli::ParseCommandLine(argc, argv, OptionTable(o), OptionSyntax());
  o.help = line.help;
  o.error = line.error;
  const int clipCount = static_cast<int>(cli::SteadyClips().size());
  if (o.error.empty() && o.clips.empty())
    for (int c = 0; c < clipCount; ++c) o.clips.push_back(c);
  if (o.error.empty() && o.paths.empty()) o.error = "nothing to measure";
  return o;
}

std::string Usage() {
  Options ignored;
  return cli::UsageText(kUsageHeader, OptionTable(ignored), OptionSyntax());
}

std::string Fixed(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const long long units = std::llround(std::fabs(v) * scale);
  std::string text = std::to_string(units / static_cast<long long>(scale));
  std::string fraction = std::to_string(units % static_cast<long long>(scale));
  text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
  return (v < 0 && units ? "-" : "") + text;
}

}  // namespace

int SteadyCommand(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (const auto code = cli::AnswerHelpOrError("brivana steady", o.help, o.error, Usage())) return *code;
  hostemu::Module effect;
  effect.path = "(linked)";
  effect.registration = &PluginDataEntryFunction2;
  effect.effectMain = &EffectMain;

  cli::Print("brivana steady: " + std::to_string(o.setup.frames) + " frames per clip, " +
             std::to_string(o.setup.width) + "x" + std::to_string(o.setup.height) + ", 8-bit, 29.97 frames/s, " +
             "one host thread, look " + o.setup.look + "\n");
  cli::Print(
      "wrong = frames with another face count; jitter = landmark RMS about their mean once the clip's motion is "
      "taken out (frame px, face widths); trail = RMS mean offset from Off's landmarks (px); spread = mean "
      "frame-to-frame change of the retouch at fixed picture points (levels of 255)\n\n");
  cli::Print(cli::Pad("#", 3) + cli::Pad("clip", 14) + cli::Pad("picture", 24) + cli::Pad("path", 8) +
             cli::Pad("stabilize", 10) + cli::PadLeft("wrong", 6) + cli::PadLeft("jitter px", 10) +
             cli::PadLeft("widths", 8) + cli::PadLeft("trail px", 9) + cli::PadLeft("spread", 8) + "\n");
  std::map<std::string, cli::Picture> pictures;
  const char* modes[3] = {"Off", "Normal", "Strong"};
  for (int c : o.clips) {
    const cli::SteadyClip& clip = cli::SteadyClips()[static_cast<size_t>(c)];
    std::string error;
    if (!pictures.count(clip.picture)) {
      cli::Picture p;
      if (!cli::ReadPicture(o.samples + "/" + clip.picture, p, error)) {
        cli::PrintError("brivana steady: " + error + " (--samples names the folder of the sample portraits)\n");
        return cli::kExitFailed;
      }
      pictures[clip.picture] = cli::AtBits(p, 8);
    }
    for (hostemu::App app : o.paths) {
      cli::SteadyFigures figures[3];
      if (!cli::MeasureSteady(effect, pictures[clip.picture], clip, app, o.setup, figures, error)) {
        cli::PrintError("brivana steady: " + error + "\n");
        return cli::kExitFailed;
      }
      for (int m = 0; m < 3; ++m) {
        const cli::SteadyFigures& f = figures[m];
        cli::Print(cli::Pad(std::to_string(c + 1), 3) + cli::Pad(clip.name, 14) +
                   cli::Pad(clip.picture + " (" + std::to_string(clip.faces) + ")", 24) +
                   cli::Pad(app == hostemu::App::PremierePro ? "classic" : "smart", 8) + cli::Pad(modes[m], 10) +
                   cli::PadLeft(std::to_string(f.wrongCount), 6) + cli::PadLeft(Fixed(f.jitterPx, 3), 10) +
                   cli::PadLeft(Fixed(f.jitterWidths, 4), 8) + cli::PadLeft(m ? Fixed(f.trailPx, 3) : "-", 9) +
                   cli::PadLeft(Fixed(f.retouchSpread, 3), 8) + "\n");
      }
    }
  }
  return cli::kExitOk;
}
