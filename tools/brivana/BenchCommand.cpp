// brivana bench: frames per second of the effect on clips made from the sample portraits, at three frame sizes,
// with one and with three faces, on both render paths, at the default controls and with the Beauty Ad look, with
// the speed report's stage times and the time of a plain copy of the same frames measured in the same run; then
// the colour filter alone on a frame of each size, per look, in the layouts of the two paths.
//
// The effect is linked into this program (the same code as the module) so that the stage timings can be read
// straight from its counters: the smart render path never writes the speed report to the log.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin/faces/FaceFinding.h"
#include "plugin/host/Controls.h"
#include "plugin/host/Entry.h"
#include "plugin/host/FindFaces.h"
#include "plugin/host/FrameFilter.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/host/SmartFaces.h"
#include "plugin/host/Stabilize.h"
#include "plugin/platform/Platform.h"
#include "plugin/services/SpeedReport.h"
#include "plugin/services/SpeedSources.h"
#include "tools/brivana/ClipMaker.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/EndToEndBench.h"
#include "tools/brivana/HostControls.h"
#include "tools/brivana/RenderFrames.h"

using namespace brivana;

namespace {

constexpr const char* kUsageHeader =
    "usage: brivana bench [options]\n"
    "Renders clips made from the sample portraits (moving, zooming and turning slightly) through the effect and\n"
    "prints frames/s, the stage times of the speed report and the ratio to a plain copy of the same frames, for\n"
    "each frame size, face count, render path and set of controls.\n";

struct Size {
  int width, height;
};

constexpr int kFilterLooks = 10;  // the Filter control's looks after None

struct BenchOptions {
  int frames = 32, threads = 1;
  std::vector<Size> sizes = {{1280, 720}, {1920, 1080}, {3840, 2160}};
  std::vector<int> faces = {1, 3};
  std::vector<hostemu::App> paths = {hostemu::App::PremierePro, hostemu::App::AfterEffects};
  std::vector<std::string> looks = {"default", "Beauty Ad"};
  std::vector<int> filters;  // Filter popup positions minus one (look numbers); set to all ten after parsing
  bool filtersGiven = false;
  std::string samples = BRIVANA_SAMPLES_FOLDER;
  bool help = false;
  std::string error;
};

// The Filter control's choices ("None", "Warm", ...), in popup order, so index = look number.
std::vector<std::string> FilterNames() {
  for (const Control& c : Controls())
    if (c.position == kParamFilter) return cli::SplitChoices(c.choiceText);
  return {};
}

// Look number of a Filter choice name; 0 for None or a name that is not there.
int FilterLookOf(const std::string& name) {
  const std::vector<std::string> names = FilterNames();
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return 0;
}

std::vector<cli::Option> OptionTable(BenchOptions& o) {
  const auto sizes = [&o](const std::string& value) {
    o.sizes.clear();
    for (const std::string& s : cli::SplitList(value)) {
      Size size{};
      if (!cli::ParseSize(s, 64, 16384, size.width, size.height))
        return "--sizes takes sizes like 1920x1080, not \"" + s + "\"";
      o.sizes.push_back(size);
    }
    return std::string();
  };
  const auto faces = [&o](const std::string& value) {
    o.faces.clear();
    for (const std::string& s : cli::SplitList(value)) {
      if (s != "1" && s != "3") return std::string("--faces takes 1 and 3");
      o.faces.push_back(s == "1" ? 1 : 3);
    }
    return std::string();
  };
  const auto filters = [&o](const std::string& value) {
    o.filtersGiven = true;
    o.filters.clear();
    for (const std::string& name : cli::SplitList(value)) {
      if (name == "none") continue;
      if (name == "all") {
        for (int look = 1; look <= kFilterLooks; ++look) o.filters.push_back(look);
        continue;
      }
      const int look = FilterLookOf(name);
      if (look < 1)
        return "--filters takes names of the Filter control's looks, \"all\" or \"none\", not \"" + name + "\"";
      o.filters.push_back(look);
    }
    return std::string();
  };
  return {
      {"--frames", "N", "frames per clip (default 32)",
       [&o](const std::string& v) {
    return cli::ParseInt(v, 2, 100000, o.frames) ? "" : "--frames takes a number from 2";
       }},
      {"--sizes", "LIST", "frame sizes (default 1280x720,1920x1080,3840x2160)", sizes},
      {"--faces", "LIST", "face counts, 1 and/or 3 (default 1,3)", faces},
      {"--paths", "LIST", "classic (Premiere Pro) and/or smart (After Effects) (default classic,smart)",
       [&o](const std::string& v) { return cli::ParseRenderPaths(v, o.paths); }},
      {"--looks", "LIST", "default and/or \"Beauty Ad\" or any other Look (default: default,Beauty Ad)",
       [&o](const std::string& v) {
    o.looks = cli::SplitList(v);
    return std::string();
       }},
      {"--threads", "N", "host threads rendering frames at once (default 1)",
       [&o](const std::string& v) {
    return cli::ParseInt(v, 1, 64, o.threads) ? "" : "--threads takes a number from 1 to 64";
       }},
      {"--filters", "LIST",
       "colour filter looks to time alone at Filter Amount 60, by name, \"all\" or \"none\"\n(default all)", filters},
      {"--samples", "FOLDER", "the sample portraits (default: the shared samples folder)", cli::Keep(o.samples)},
      };
}

cli::Syntax OptionSyntax() { return cli::OptionsOnlySyntax(20); }

BenchOptions Parse(int argc, char** argv) {
  BenchOptions o;
  const cli::ParsedLine line = cli::ParseCommandLine(argc, argv, OptionTable(o), OptionSyntax());
  o.help = line.help;
  o.error = line.error;
  if (!o.filtersGiven)
    for (int look = 1; look <= kFilterLooks; ++look) o.filters.push_back(look);
  if (o.error.empty() && (o.sizes.empty() || o.faces.empty() || o.paths.empty() || o.looks.empty()))
    o.error = "nothing to measure";
  return o;
}

std::string Usage() {
  BenchOptions ignored;
  return cli::UsageText(kUsageHeader, OptionTable(ignored), OptionSyntax());
}

hostemu::Module LinkedEffect() {
  hostemu::Module m;
  m.path = "(linked)";
  m.registration = &PluginDataEntryFunction2;
  m.effectMain = &EffectMain;
  return m;
}

std::string Fixed(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const long long units = std::llround(std::fabs(v) * scale);
  std::string text = std::to_string(units / static_cast<long long>(scale));
  if (decimals > 0) {
    std::string fraction = std::to_string(units % static_cast<long long>(scale));
    text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return (v < 0 && units ? "-" : "") + text;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Stats {
  int64_t slots[kSpeedSlotCount];
  int32_t facesTotal, facesTracked;
  static Stats Take() {
    Stats s{};
    for (int i = 0; i < kSpeedSlotCount; ++i) s.slots[i] = Speed().slots[i].load();
    s.facesTotal = Speed().facesTotal.load();
    s.facesTracked = Speed().facesTracked.load();
    return s;
  }
};

// The widest face of the first frame, in frame pixels (jaw extent across).
int FaceWidth(const hostemu::World& frame, hostemu::Layout layout, int& count) {
  const Fmt fmt = layout == hostemu::Layout::Bgra8 ? kFmtBgra8 : kFmtArgb8;
  const std::vector<Face> faces = FindFaces(frame.world, fmt, nullptr, nullptr, true);
  count = static_cast<int>(faces.size());
  float widest = 0;
  for (const Face& f : faces) {
    float lo = 1e9f, hi = -1e9f;
    for (const Pt& p : f.jaw) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
    widest = std::max(widest, hi - lo);
  }
  return static_cast<int>(widest + 0.5f);
}

struct Clip {
  std::vector<std::vector<uint8_t>> rgba;  // the frames, 8-bit RGBA
};

// Every measurement starts with face finding's content-keyed cache empty: the clips are short enough for it to
// hold them whole, and a second run over the same frames would only look its faces up.
void ForgetFoundFaces() { ForgetAllFoundFaces(); }

// Face finding alone on the clip's frames: with the detector on even frames, and tracking the faces found on the
// frame before (landmark model only) on odd frames; milliseconds per call.
void FaceFindingTimes(const Clip& clip, Size size, double& detectMs, double& trackMs) {
  ForgetFoundFaces();
  detectMs = trackMs = 0;
  int detects = 0, tracks = 0;
  std::vector<Face> previous;
  auto world = hostemu::NewWorld(hostemu::Layout::Argb8, size.width, size.height);
  for (size_t i = 0; i < clip.rgba.size(); ++i) {
    hostemu::PutRgba8(*world, clip.rgba[i].data());
    const bool detect = i % 2 == 0;
    const double t0 = Now();
    std::vector<Face> faces = FindFaces(world->world, kFmtArgb8, nullptr, detect ? nullptr : &previous, detect);
    const double ms = (Now() - t0) * 1000;
    if (detect) {
      detectMs += ms;
      ++detects;
    } else {
      trackMs += ms;
      ++tracks;
    }
    previous = std::move(faces);
  }
  if (detects) detectMs /= detects;
  if (tracks) trackMs /= tracks;
}

struct Row {
  std::string label;
  double fps = 0, trackedFps = -1, msPerFrame = 0, copyMs = 0, cpuMsPerFrame = 0;
  double stageMs[kSpeedSlotCount] = {};
  double facesPerFrame = 0;
  int tracked = 0;
};

double ProcessCpuMs();

// Renders the clip on a fresh effect instance and measures it.
bool Measure(const BenchOptions& o, const Clip& clip, Size size, hostemu::App app, const std::string& look, Row& row,
             std::string& error) {
  hostemu::Layout layout;
  if (!cli::LayoutFor(app, 8, layout, error)) return false;
  hostemu::Host host(LinkedEffect(), app);
  if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup() != PF_Err_NONE) {
    error = "the effect could not be set up";
    return false;
  }
  if (look != "default" && !cli::ApplyLook(host, look, error)) return false;

  std::vector<std::shared_ptr<hostemu::World>> worlds;
  for (const auto& rgba : clip.rgba) {
    auto w = hostemu::NewWorld(layout, size.width, size.height);
    hostemu::PutRgba8(*w, rgba.data());
    worlds.push_back(w);
  }
  host.state().clip = {layout, size.width, size.height, [worlds](int64_t i) {
                         return i >= 0 && i < static_cast<int64_t>(worlds.size()) ? worlds[static_cast<size_t>(i)]
                                                                                  : nullptr;
                       }};
  host.state().timeStep = 1001;
  host.state().timeScale = 30000;

  // A plain copy of the same frames, as the cheapest thing a host does with a frame.
  auto copy = hostemu::NewWorld(layout, size.width, size.height);
  const double copyStart = Now();
  for (const auto& w : worlds)
    for (int y = 0; y < size.height; ++y)
      std::memcpy(copy->bytes.data() + static_cast<size_t>(y) * copy->world.rowbytes,
                  w->bytes.data() + static_cast<size_t>(y) * w->world.rowbytes, static_cast<size_t>(size.width) * 4);
  row.copyMs = (Now() - copyStart) * 1000 / static_cast<double>(worlds.size());

  ForgetFoundFaces();
  // The classic path's speed report empties the counters every 60 frames; they are emptied here before every
  // frame (one host thread) or every batch of frames (several), and read after it, so no report falls inside.
  Stats total{};
  auto addSince = [&total] {
    const Stats now = Stats::Take();
    for (int k = 0; k < kSpeedSlotCount; ++k) total.slots[k] += now.slots[k];
    total.facesTotal += now.facesTotal;
    total.facesTracked += now.facesTracked;
  };
  std::vector<double> frameMs(worlds.size(), 0);
  std::vector<char> trackedFrame(worlds.size(), 0);
  PF_Err failed = PF_Err_NONE;
  double seconds = 0;
  const double cpuStart = ProcessCpuMs();
  if (o.threads == 1) {
    auto out = hostemu::NewWorld(layout, size.width, size.height);
    for (size_t i = 0; i < worlds.size(); ++i) {
      ResetSpeedReport();
      const double t0 = Now();
      const hostemu::FrameResult r = host.RenderFrame(static_cast<int64_t>(i), *out);
      frameMs[i] = (Now() - t0) * 1000;
      seconds += frameMs[i] / 1000;
      trackedFrame[i] = Speed().facesTracked.load() > 0;
      addSince();
      if (r.err != PF_Err_NONE) failed = r.err;
    }
  } else {
    constexpr int64_t kBatch = 50;
    for (int64_t first = 0; first < static_cast<int64_t>(worlds.size()); first += kBatch) {
      ResetSpeedReport();
      const double t0 = Now();
      host.RenderClip(first, std::min<int64_t>(kBatch, static_cast<int64_t>(worlds.size()) - first), o.threads,
                      [&](int64_t, const hostemu::World&, const hostemu::FrameResult& r) {
        if (r.err != PF_Err_NONE) failed = r.err;
        return true;
      });
      seconds += Now() - t0;
      addSince();
    }
  }
  if (failed != PF_Err_NONE) {
    error = "the effect answered error " + std::to_string(failed);
    return false;
  }
  const double n = static_cast<double>(worlds.size());
  row.cpuMsPerFrame = (ProcessCpuMs() - cpuStart) / n;
  row.fps = n / seconds;
  row.msPerFrame = seconds * 1000 / n;
  for (int s = 0; s < kSpeedSlotCount; ++s) row.stageMs[s] = static_cast<double>(total.slots[s]) / 1000 / n;
  row.facesPerFrame = total.facesTotal / n;
  row.tracked = total.facesTracked;
  double trackedMs = 0;
  int trackedCount = 0;
  for (size_t i = 0; i < frameMs.size(); ++i)
    if (trackedFrame[i]) {
      trackedMs += frameMs[i];
      ++trackedCount;
    }
  if (trackedCount > 0) row.trackedFps = 1000.0 * trackedCount / trackedMs;
  return true;
}

constexpr float kFilterAmount = 0.6f;  // Filter Amount 60, the control's default

// Process CPU time (all threads) in milliseconds; on a machine busy with other work it moves much less than the
// wall clock.
double ProcessCpuMs() {
  uint64_t kernel = 0, user = 0;
  if (!platform::ReadProcessTimes(kernel, user)) return 0;
  return static_cast<double>(kernel + user) / 1e4;
}

struct FilterTime {
  double ms = 0, cpuMs = 0;
};

// The compositor's colour filter step on one frame, graded in place on the worker pool as a render does: the
// median wall time of several runs and their mean CPU time (the frame is put back between runs, outside both).
FilterTime FilterMs(const std::vector<uint8_t>& rgba, Size size, hostemu::Layout layout, int look, FilterLanes lanes) {
  const auto source = hostemu::NewWorld(layout, size.width, size.height);
  hostemu::PutRgba8(*source, rgba.data());
  const auto frame = hostemu::CopyWorld(*source);
  const Fmt fmt = layout == hostemu::Layout::Bgra8     ? kFmtBgra8
                  : layout == hostemu::Layout::Argb8   ? kFmtArgb8
                  : layout == hostemu::Layout::Argb16  ? kFmtArgb16
                  : layout == hostemu::Layout::Bgra32f ? kFmtBgra32f
                                                       : kFmtArgb32f;
  std::vector<double> times;
  FilterTime t;
  for (int run = 0; run < 15; ++run) {
    std::memcpy(frame->bytes.data(), source->bytes.data(), source->bytes.size());
    const double c0 = ProcessCpuMs(), t0 = Now();
    FilterFrame(frame->world, fmt, size.width, size.height, look, kFilterAmount, lanes);
    times.push_back((Now() - t0) * 1000);
    t.cpuMs += ProcessCpuMs() - c0;
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  t.ms = times[times.size() / 2];
  t.cpuMs /= 15;
  return t;
}

// The colour filter alone, per size, look and host layout (the 8-bit layouts of both paths, and After Effects' 16-bit
// and float ones), as the compositor runs it now and through rows of float channels eight pixels at a time (the
// way it ran before it read and wrote the host pixels in registers), side by side in one run.
void PrintFilterTable(const BenchOptions& o, const cli::Picture& portrait) {
  const std::vector<std::string> names = FilterNames();
  cli::Print(
      "\ncolour filter alone at Filter Amount 60 on the 1-face clip's first frame, on the worker pool: ms per frame "
      "(median of 15) and CPU ms per frame (all threads, mean of 15), now and through rows of floats with eight "
      "lanes (before)\n");
  const int threads = platform::ProcessorCount();
  cli::Print("threads: the calling thread and " + std::to_string(std::max(1, threads - 1)) +
             " worker(s); 16 lanes available: " + (HasFilterLanes(FilterLanes::kSixteen) ? "yes" : "no") + "\n");
  cli::Print(cli::Pad("size", 10) + cli::Pad("filter", 15) + cli::Pad("layout", 9) + cli::PadLeft("now", 8) +
             cli::PadLeft("now CPU", 9) + cli::PadLeft("before", 8) + cli::PadLeft("bef CPU", 9) +
             cli::PadLeft("CPU x", 7) + "\n");
  const std::pair<hostemu::Layout, const char*> layouts[] = {{hostemu::Layout::Bgra8, "BGRA8"},
                                                             {hostemu::Layout::Argb8, "ARGB8"},
                                                             {hostemu::Layout::Argb16, "ARGB16"},
                                                             {hostemu::Layout::Argb32f, "ARGB32f"}};
  for (const Size& size : o.sizes) {
    const std::vector<uint8_t> rgba = cli::ClipFrame(portrait, size.width, size.height, 0);
    for (int look : o.filters) {
      for (const auto& [layout, layoutName] : layouts) {
        // Alternated per row, so both see the same load on the machine.
        const FilterTime before = FilterMs(rgba, size, layout, look, FilterLanes::kEight);
        const FilterTime now = FilterMs(rgba, size, layout, look, FilterLanes::kSixteen);
        cli::Print(cli::Pad(std::to_string(size.width) + "x" + std::to_string(size.height), 10) +
                   cli::Pad(names[static_cast<size_t>(look)], 15) + cli::Pad(layoutName, 9) +
                   cli::PadLeft(Fixed(now.ms, 2), 8) + cli::PadLeft(Fixed(now.cpuMs, 2), 9) +
                   cli::PadLeft(Fixed(before.ms, 2), 8) + cli::PadLeft(Fixed(before.cpuMs, 2), 9) +
                   cli::PadLeft(Fixed(before.cpuMs / std::max(now.cpuMs, 1e-6), 1), 7) + "\n");
      }
    }
  }
}

// The end-to-end rows: wall frames/s (x effect: over the effect alone now, in the same run) and CPU ms per frame,
// the way to compare runs while other work shares the machine.
// mainFps: the main table's row of the same work (classic path, default controls, one face, at this size), or -1.
void PrintEndToEnd(Size size, int threads, double mainFps, const cli::EndToEndTimes& t) {
  cli::Print(
      "\nend to end as brivana render runs it: the 1-face clip as H.264 decoded by ffmpeg, the classic path at "
      "default controls on " +
      std::to_string(threads) + " host thread" + (threads == 1 ? "" : "s") +
      ", encoded again as H.264 (.mp4); frames/s, x effect = over the effect alone (now), and CPU ms per frame of "
      "brivana's threads and of ffmpeg's\n");
  cli::Print(cli::Pad("size", 10) + cli::Pad("run", 58) + cli::PadLeft("frames/s", 9) + cli::PadLeft("x effect", 9) +
             cli::PadLeft("CPU ms", 8) + cli::PadLeft("ffmpeg", 8) + cli::PadLeft("total", 8) + "\n");
  const std::string label = cli::Pad(std::to_string(size.width) + "x" + std::to_string(size.height), 10);
  const auto cpu = [](double ms) { return ms >= 0 ? Fixed(ms, 1) : std::string("-"); };
  const std::pair<const char*, const cli::RunRate*> rows[] = {
      {"effect alone, frames in memory, memory mapped afresh (before)", &t.effectFresh},
      {"effect alone, frames in memory, freed frames reused (now)", &t.effect},
      {"ffmpeg decoding alone, into host frames", &t.decode},
      {"ffmpeg encoding alone, host frames from memory", &t.encode},
      {"end to end, one after another, memory mapped afresh", &t.sequentialFresh},
      {"end to end, overlapped, memory mapped afresh (before)", &t.overlappedFresh},
      {"end to end, overlapped, freed frames reused (now)", &t.overlapped}};
  for (const auto& [name, r] : rows) {
    cli::Print(label + cli::Pad(name, 58) + cli::PadLeft(Fixed(r->fps, 1), 9) +
               cli::PadLeft(Fixed(r->fps / std::max(t.effect.fps, 1e-9), 2), 9) + cli::PadLeft(cpu(r->cpuMs), 8) +
               cli::PadLeft(cpu(r->ffmpegCpuMs), 8) + cli::PadLeft(cpu(r->cpuMs + std::max(r->ffmpegCpuMs, 0.0)), 8) +
               "\n");
  }
  if (mainFps > 0) {
    cli::Print("the effect alone (now) is the main table's classic default row (" + Fixed(mainFps, 1) +
               " frames/s, in the same run) on the clip's frames after H.264, rendered on as many host threads\n");
  }
  // With every core busy, end to end can go no faster than the cores over the CPU the three stages take together.
  const int cores = platform::ProcessorCount();
  const double videoMs =
      t.decode.cpuMs + std::max(t.decode.ffmpegCpuMs, 0.0) + t.encode.cpuMs + std::max(t.encode.ffmpegCpuMs, 0.0);
  const double stagesMs = t.effect.cpuMs + videoMs;
  if (videoMs > 0) {
    cli::Print("decoding and encoding alone take " + Fixed(videoMs, 1) + " CPU ms per frame: at most " +
               Fixed(1000.0 * cores / videoMs, 1) + " frames/s on " + std::to_string(cores) +
               " cores even for an effect that took no time\n");
  }
  if (stagesMs > 0) {
    const double bound = 1000.0 * cores / stagesMs;
    cli::Print("at most " + Fixed(bound, 1) + " frames/s end to end on " + std::to_string(cores) +
               " cores by the CPU of the three stages alone (" + Fixed(stagesMs, 1) +
               " ms per frame) = " + Fixed(bound / std::max(t.effect.fps, 1e-9), 2) + " x the effect alone\n");
  }
}

}  // namespace

int BenchCommand(int argc, char** argv) {
  const BenchOptions o = Parse(argc, argv);
  if (const auto code = cli::AnswerHelpOrError("brivana bench", o.help, o.error, Usage())) return *code;
  std::string error;
  cli::Picture one, two, three;
  const std::string folder = o.samples + "/";
  if (!cli::ReadPicture(folder + "obama-1080p.jpg", one, error) ||
      !cli::ReadPicture(folder + "two_people.jpg", two, error) ||
      !cli::ReadPicture(folder + "astronaut.png", three, error)) {
    cli::PrintError("brivana bench: " + error + " (--samples names the folder of the sample portraits)\n");
    return cli::kExitFailed;
  }
  const cli::Picture portraits[2] = {cli::AtBits(one, 8), cli::Canvas({two, three})};

  cli::Print("brivana bench: " + std::to_string(o.frames) + " frames per clip at 29.97 frames/s, " +
             std::to_string(o.threads) + " host thread" + (o.threads == 1 ? "" : "s") +
             ", 8-bit frames; times in ms per frame\n");
  cli::Print(
      "clip: 1 face = obama-1080p.jpg, 3 faces = two_people.jpg beside astronaut.png, fitted into the frame,"
      " drifting, zooming and turning slightly\n\n");
  const std::string header =
      cli::Pad("size", 10) + cli::Pad("faces", 12) + cli::Pad("path", 8) + cli::Pad("controls", 10) +
      cli::PadLeft("frames/s", 9) + cli::PadLeft("tracked", 8) + cli::PadLeft("ms", 7) + cli::PadLeft("copy ms", 8) +
      cli::PadLeft("x copy", 7) + cli::PadLeft("nbr fr", 7) + cli::PadLeft("their f", 8) + cli::PadLeft("faces", 7) +
      cli::PadLeft("retouch", 8) + cli::PadLeft("col in", 7) + cli::PadLeft("small", 7) + cli::PadLeft("full-res", 9) +
      cli::PadLeft("col out", 8) + cli::PadLeft("filter", 7) + cli::PadLeft("CPU ms", 8) + "\n";
  cli::Print(header);
  bool warmedUp = false;
  double target = -1, mainFps = -1;
  std::vector<std::pair<std::string, double>> smartGoals;
  for (const Size& size : o.sizes) {
    for (int faces : o.faces) {
      const cli::Picture& portrait = portraits[faces == 1 ? 0 : 1];
      Clip clip;
      for (int i = 0; i < o.frames; ++i) clip.rgba.push_back(cli::ClipFrame(portrait, size.width, size.height, i));
      // Face count and width as the effect sees the first frame (this also loads the models before any timing).
      auto first = hostemu::NewWorld(hostemu::Layout::Argb8, size.width, size.height);
      hostemu::PutRgba8(*first, clip.rgba[0].data());
      int found = 0;
      const int faceWidth = FaceWidth(*first, hostemu::Layout::Argb8, found);
      if (!warmedUp) {
        Row ignored;
        Clip warm;
        warm.rgba.assign(clip.rgba.begin(), clip.rgba.begin() + 2);
        Measure(o, warm, size, hostemu::App::PremierePro, "default", ignored, error);
        warmedUp = true;
      }
      double detectMs = 0, trackMs = 0;
      FaceFindingTimes(clip, size, detectMs, trackMs);
      for (hostemu::App app : o.paths) {
        for (const std::string& look : o.looks) {
          Row row;
          if (!Measure(o, clip, size, app, look, row, error)) {
            cli::PrintError("brivana bench: " + error + "\n");
            return cli::kExitFailed;
          }
          const bool classic = app == hostemu::App::PremierePro;
          std::string line = cli::Pad(std::to_string(size.width) + "x" + std::to_string(size.height), 10) +
                             cli::Pad(std::to_string(found) + " (" + std::to_string(faceWidth) + " px)", 12) +
                             cli::Pad(classic ? "classic" : "smart", 8) + cli::Pad(look, 10) +
                             cli::PadLeft(Fixed(row.fps, 1), 9) +
                             cli::PadLeft(row.trackedFps > 0 ? Fixed(row.trackedFps, 1) : "-", 8) +
                             cli::PadLeft(Fixed(row.msPerFrame, 1), 7) + cli::PadLeft(Fixed(row.copyMs, 2), 8) +
                             cli::PadLeft(Fixed(row.msPerFrame / std::max(row.copyMs, 1e-6), 0), 7);
          for (int s : {kSlotNeighbourFrames, kSlotTheirFaces, kSlotFaces, kSlotRetouch, kSlotColourIn,
                        kSlotSmallRetouch, kSlotCpuFullRes, kSlotColourOut, kSlotFilter}) {
            const int width = s == kSlotTheirFaces || s == kSlotRetouch || s == kSlotColourOut ? 8
                              : s == kSlotCpuFullRes                                           ? 9
                                                                                               : 7;
            line += cli::PadLeft(Fixed(row.stageMs[s], 1), static_cast<size_t>(width));
          }
          cli::Print(line + cli::PadLeft(Fixed(row.cpuMsPerFrame, 1), 8) + "\n");
          if (classic && faces == 1 && look == "default" && size.width == 1920 && size.height == 1080)
            target = row.trackedFps, mainFps = row.fps;
          if (!classic && faces == 1 && (look == "default" || look == "Beauty Ad") && size.width == 1920 &&
              size.height == 1080)
            smartGoals.emplace_back(look, row.fps);
        }
      }
      cli::Print("          face finding alone on these frames: " + Fixed(detectMs, 1) + " ms with the detector, " +
                 Fixed(trackMs, 1) + " ms tracking the previous frame's faces\n");
    }
  }
  for (const Size& size : o.sizes) {
    if (size.width != 1920 || size.height != 1080) continue;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < o.frames; ++i) frames.push_back(cli::ClipFrame(portraits[0], size.width, size.height, i));
    cli::EndToEndTimes t;
    if (!cli::MeasureEndToEnd(frames, size.width, size.height, o.threads, ForgetFoundFaces, t, error)) {
      cli::PrintError("brivana bench: end to end: " + error + "\n");
      return cli::kExitFailed;
    }
    PrintEndToEnd(size, o.threads, mainFps, t);
  }
  if (!o.filters.empty()) PrintFilterTable(o, portraits[0]);
  cli::Print(
      "\ncolumns: tracked = frames/s over the frames tracked without the detector (classic path, one host "
      "thread); x copy = ms per frame over a plain copy of the frame; nbr fr, their f = checking neighbour "
      "frames out and finding their faces (classic path); faces = the frame's own faces with stabilising (the smart "
      "path counts all its face finding here, neighbours and the frames its tracking starts from included); "
      "retouch = all faces with col in, small (reduced-size retouch), full-res (full-size steps) and col out inside "
      "it; filter = colour filter and face numbers; CPU ms = process CPU time (all threads) per frame, which moves "
      "much less than the wall clock on a busy machine\n");
  if (target > 0) {
    cli::Print("target 30 frames/s at 1920x1080, one face, tracked frames, classic path: " + Fixed(target, 1) +
               (target >= 30 ? " (met)\n" : " (missed)\n"));
  }
  for (const auto& [look, fps] : smartGoals) {
    const double goal = look == "default" ? 30 : 24;
    cli::Print("goal " + Fixed(goal, 0) + " frames/s at 1920x1080, one face, smart path, " + look + ": " +
               Fixed(fps, 1) + (fps >= goal ? " (met)\n" : " (missed)\n"));
  }
  return cli::kExitOk;
}
