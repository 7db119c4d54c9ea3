#include "tools/brivana/EndToEndBench.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "plugin/host/Entry.h"
#include "plugin/platform/Platform.h"
#include "tools/brivana/CommandLine.h"
#include "tools/brivana/FramePipeline.h"
#include "tools/brivana/ProcessPipe.h"

namespace brivana::cli {

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double ProcessCpuMs() {
  uint64_t kernel = 0, user = 0;
  return platform::ReadProcessTimes(kernel, user) ? static_cast<double>(kernel + user) / 1e4 : 0;
}

// Wall and CPU time from its making to Rate; ffmpeg's CPU counts once the programs were waited for.
class Meter {
 public:
  Meter() : wall_(Now()), cpu_(ProcessCpuMs()), children_(ChildrenCpuMs()) {}
  RunRate Rate(int64_t frames) const {
    RunRate r;
    const double n = static_cast<double>(std::max<int64_t>(frames, 1));
    r.fps = static_cast<double>(frames) / std::max(Now() - wall_, 1e-9);
    r.cpuMs = (ProcessCpuMs() - cpu_) / n;
    const double children = ChildrenCpuMs();
    if (children >= 0 && children_ >= 0) r.ffmpegCpuMs = (children - children_) / n;
    return r;
  }

 private:
  double wall_, cpu_, children_;
};

std::unique_ptr<hostemu::Host> NewHost(std::string& error) {
  hostemu::Module m;
  m.path = "(linked)";
  m.registration = &PluginDataEntryFunction2;
  m.effectMain = &EffectMain;
  auto host = std::make_unique<hostemu::Host>(m, hostemu::App::PremierePro);
  if (host->GlobalSetup() != PF_Err_NONE || host->ParamsSetup() != PF_Err_NONE) {
    error = "the effect could not be set up";
    return nullptr;
  }
  return host;
}

void SetTimes(hostemu::Host& host, const VideoInfo& info) {
  host.state().timeStep = info.rateDen;
  host.state().timeScale = static_cast<A_u_long>(info.rateNum);
}

// One run of brivana render's video path from input to output, measured over the whole of it, ffmpeg's start and
// end included.
bool RenderFile(const std::string& input, const std::string& output, int threads, bool sequential, RunRate& rate,
                std::string& error) {
  const Meter meter;
  VideoInfo info;
  Encoding encoding;
  if (!ProbeVideo(input, info, error) || !ChooseEncoding(output, "", -1, info, 8, encoding, error)) return false;
  std::unique_ptr<hostemu::Host> host = NewHost(error);
  if (!host) return false;
  VideoReader reader;
  VideoWriter writer;
  if (!reader.Open(input, info, 8, error, -1, DecoderOutputFormat(hostemu::Layout::Bgra8, 8, sequential)) ||
      !writer.Open(output, info, 8, "", encoding, error, 1, EncoderInputFormat(hostemu::Layout::Bgra8, 8, sequential)))
    return false;
  StreamedClip clip(reader, hostemu::Layout::Bgra8, 8, info.width, info.height);
  host->state().clip = clip.AsClip();
  SetTimes(*host, info);
  PipelineSetup setup;
  setup.count = info.frames;
  setup.threads = threads;
  setup.sequential = sequential;
  const PipelineResult result = RunPipeline(*host, clip, writer, setup, nullptr);
  std::string readError, writeError;
  const bool readOk = reader.Close(readError), writeOk = writer.Close(writeError);
  error = !result.failure.empty() && result.failure != kEncoderStopped ? result.failure
          : !writeOk                                                   ? writeError
          : !readOk                                                    ? readError
                                                                       : result.failure;
  if (!error.empty()) return false;
  rate = meter.Rate(result.rendered);
  if (result.rendered != info.frames) error = "the clip ended after " + std::to_string(result.rendered) + " frames";
  return error.empty();
}

// The effect alone on frames in memory, through the host's clip render as brivana render drives it.
bool RenderWorlds(const std::vector<std::shared_ptr<hostemu::World>>& worlds, const VideoInfo& info, int threads,
                  RunRate& rate, std::string& error) {
  std::unique_ptr<hostemu::Host> host = NewHost(error);
  if (!host) return false;
  host->state().clip = {hostemu::Layout::Bgra8, info.width, info.height, [&worlds](int64_t i) {
                          return i >= 0 && i < static_cast<int64_t>(worlds.size()) ? worlds[static_cast<size_t>(i)]
                                                                                   : nullptr;
                        }};
  SetTimes(*host, info);
  PF_Err failed = PF_Err_NONE;
  const Meter meter;
  host->RenderClip(0, static_cast<int64_t>(worlds.size()), threads,
                   [&](int64_t, const hostemu::World&, const hostemu::FrameResult& r) {
    if (r.err != PF_Err_NONE) failed = r.err;
    return true;
  });
  rate = meter.Rate(static_cast<int64_t>(worlds.size()));
  if (failed != PF_Err_NONE) error = "the effect answered error " + std::to_string(failed);
  return failed == PF_Err_NONE;
}

// ffmpeg decoding the clip into host frames as the render's decoder thread does, nothing else.
bool DecodeAlone(const std::string& input, const VideoInfo& info, RunRate& rate, std::string& error) {
  const Meter meter;
  VideoReader reader;
  if (!reader.Open(input, info, 8, error, -1, DecoderOutputFormat(hostemu::Layout::Bgra8, 8, false))) return false;
  int64_t frames = 0;
  {
    StreamedClip clip(reader, hostemu::Layout::Bgra8, 8, info.width, info.height);
    clip.DecodeAhead();
    while (clip.Frame(frames)) clip.Delivered(frames++);
  }
  if (!reader.Close(error)) return false;
  rate = meter.Rate(frames);
  return true;
}

// ffmpeg encoding host frames held in memory, in the layout the render gives it.
bool EncodeAlone(const std::vector<std::shared_ptr<hostemu::World>>& worlds, const std::string& output,
                 const VideoInfo& info, RunRate& rate, std::string& error) {
  const Meter meter;
  Encoding encoding;
  VideoWriter writer;
  if (!ChooseEncoding(output, "", -1, info, 8, encoding, error) ||
      !writer.Open(output, info, 8, "", encoding, error, 1, EncoderInputFormat(hostemu::Layout::Bgra8, 8, false)))
    return false;
  for (const auto& world : worlds) writer.Write(world->bytes.data());
  if (!writer.Close(error)) return false;
  rate = meter.Rate(static_cast<int64_t>(worlds.size()));
  return true;
}

}  // namespace

bool MeasureEndToEnd(const std::vector<std::vector<uint8_t>>& frames, int width, int height, int threads,
                     const std::function<void()>& fresh, EndToEndTimes& times, std::string& error) {
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path(ec) / ("brivana-bench-" + std::to_string(platform::MonotonicMicroseconds()));
  std::filesystem::create_directories(folder, ec);
  const std::string input = (folder / "clip.mp4").string(), output = (folder / "out.mp4").string();
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      hostemu::KeepFreedFrames(true);
    }
  } cleanup{folder};

  // The clip as a camera would give it: H.264 at 29.97 frames/s.
  VideoInfo info;
  info.width = width;
  info.height = height;
  info.rateNum = 30000;
  info.rateDen = 1001;
  Encoding encoding;
  VideoWriter clipWriter;
  if (!ChooseEncoding(input, "", -1, info, 8, encoding, error) || !clipWriter.Open(input, info, 8, "", encoding, error))
    return false;
  for (const auto& rgba : frames) clipWriter.Write(rgba.data());
  if (!clipWriter.Close(error)) return false;

  // The clip's frames as the decoder gives them, held in memory.
  if (!ProbeVideo(input, info, error)) return false;
  std::vector<std::shared_ptr<hostemu::World>> worlds;
  {
    VideoReader reader;
    if (!reader.Open(input, info, 8, error)) return false;
    std::vector<uint8_t> raw;
    while (reader.Next(raw)) {
      worlds.push_back(hostemu::NewWorld(hostemu::Layout::Bgra8, width, height));
      hostemu::PutRgba8(*worlds.back(), raw.data());
    }
    if (!reader.Close(error)) return false;
  }
  // Every run starts with no freed frames kept, so none gets the memory of the run before.
  const auto run = [&fresh](bool keep, const std::function<bool()>& measure) {
    fresh();
    hostemu::KeepFreedFrames(false);
    hostemu::KeepFreedFrames(keep);
    return measure();
  };
  return run(false, [&] { return RenderWorlds(worlds, info, threads, times.effectFresh, error); }) &&
         run(true, [&] { return RenderWorlds(worlds, info, threads, times.effect, error); }) &&
         run(true, [&] { return DecodeAlone(input, info, times.decode, error); }) &&
         run(true, [&] { return EncodeAlone(worlds, output, info, times.encode, error); }) &&
         run(false, [&] { return RenderFile(input, output, threads, true, times.sequentialFresh, error); }) &&
         run(false, [&] { return RenderFile(input, output, threads, false, times.overlappedFresh, error); }) &&
         run(true, [&] { return RenderFile(input, output, threads, false, times.overlapped, error); });
}

}  // namespace brivana::cli
