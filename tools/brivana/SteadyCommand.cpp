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

constexpr const char* kUsage =
    "usage: brivana steady [options]\n"
    "Renders clips made from the sample portraits (pans of 1 and 2 pixels per frame, a slow zoom, a slow turn, a\n"
    "still with fresh sensor noise in every frame, a small face with noise, a hand-held shake) through the effect\n"
    "at Stabilize Off, Normal and Strong, and prints for each: frames with the wrong face count, the landmarks'\n"
    "jitter once the known motion is taken out (frame pixels and face widths), how far steadying moves them from\n"
    "where Off puts them (trail), and the frame-to-frame change of the retouch where the picture stays the same.\n"
    "  --frames N        frames per clip (default 60)\n"
    "  --clips LIST      clip numbers from 1, as listed (default: all)\n"
    "  --paths LIST      classic (Premiere Pro) and/or smart (After Effects) (default classic,smart)\n"
    "  --size WxH        frame size (default 1024x720)\n"
    "  --look NAME       the Look whose controls render (default \"Beauty Ad\"; \"default\": controls as they come)\n"
    "  --samples FOLDER  the sample portraits (default: the shared samples folder)\n";

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

bool ParseInt(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

struct Options {
  cli::SteadySetup setup;
  std::vector<int> clips;
  std::vector<hostemu::App> paths = {hostemu::App::PremierePro, hostemu::App::AfterEffects};
  std::string samples = BRIVANA_SAMPLES_FOLDER;
  bool help = false;
  std::string error;
};

Options Parse(int argc, char** argv) {
  Options o;
  const int clipCount = static_cast<int>(cli::SteadyClips().size());
  for (int i = 1; i < argc && o.error.empty(); ++i) {
    std::string a = argv[i], value;
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else if (a != "--help" && a != "-h") {
      if (i + 1 >= argc) {
        o.error = a + " needs a value";
        break;
      }
      value = argv[++i];
    }
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--frames") {
      if (!ParseInt(value, 3, 100000, o.setup.frames)) o.error = "--frames takes a number from 3";
    } else if (a == "--clips") {
      for (const std::string& s : Split(value)) {
        int c = 0;
        if (!ParseInt(s, 1, clipCount, c)) {
          o.error = "--clips takes clip numbers from 1 to " + std::to_string(clipCount);
          break;
        }
        o.clips.push_back(c - 1);
      }
    } else if (a == "--paths") {
      o.paths.clear();
      for (const std::string& s : Split(value)) {
        if (s == "classic") {
          o.paths.push_back(hostemu::App::PremierePro);
        } else if (s == "smart") {
          o.paths.push_back(hostemu::App::AfterEffects);
        } else {
          o.error = "--paths takes classic and smart";
          break;
        }
      }
    } else if (a == "--size") {
      const size_t x = value.find('x');
      if (x == std::string::npos || !ParseInt(value.substr(0, x), 64, 8192, o.setup.width) ||
          !ParseInt(value.substr(x + 1), 64, 8192, o.setup.height))
        o.error = "--size takes a size like 1024x720";
    } else if (a == "--look") {
      o.setup.look = value;
    } else if (a == "--samples") {
      o.samples = value;
    } else {
      o.error = "unknown option " + a;
    }
  }
  if (o.error.empty() && o.clips.empty())
    for (int c = 0; c < clipCount; ++c) o.clips.push_back(c);
  if (o.error.empty() && o.paths.empty()) o.error = "nothing to measure";
  return o;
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
  if (o.help) {
    cli::Print(kUsage);
    return cli::kExitOk;
  }
  if (!o.error.empty()) {
    cli::PrintError("brivana steady: " + o.error + "\n" + kUsage);
    return cli::kExitUsage;
  }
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
    const cli::SteadyClip& clip = cli::SteadyClips()[size_t(c)];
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
