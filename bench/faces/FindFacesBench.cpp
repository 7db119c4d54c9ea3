// FindFaces on 640 x 360, 1280 x 720 and 1920 x 1080 frames holding one face (the astronaut photograph pasted on
// grey): a frame that runs the detector with no earlier faces (the first frame of a render), one that runs it
// beside tracking the earlier faces (redetect: every eighth frame of a render), a frame tracked from the previous
// one, and a cache hit.
//
// Counters per frame:
// - frame_ms: elapsed time of the whole FindFaces call (the benchmark's own Time column is the same figure).
// - model_wall_ms: the elapsed time of the model runs inside it, summed over the runs; model_ms: their CPU time,
//   summed over the threads that ran them. Both are taken around each inference and nothing else.
// - cpu_ms: the CPU time of the whole process during the frame.
// - overhead_wall = frame_ms / model_wall_ms - 1: how much longer the frame takes than its model runs would alone.
//   This is what a user waits for, but it also moves with the load on the machine, and where the runs overlap on
//   several cores (the detector passes) the summed run time exceeds the frame's, so it can even be negative there.
// - overhead_cpu = (cpu_ms - model_ms) / model_ms: our own work beside the models (frame reduction, cache key,
//   blobs, crops, decoding, merging, cache), as CPU time, independent of how the runs spread over the cores and
//   mostly of other load on the machine.
// - runs_det and runs_mesh: inferences per frame.
//
// BM_TrackedShare gives the tracked frame as a share of each kind of detect frame, in elapsed and in CPU time. The
// kinds take turns within one run, so that the machine's drifting speed falls on all alike (shares taken from the
// separate runs above can be several hundredths off): a detect frame, a redetect frame and the seven tracked frames
// that follow a redetect in a render.
//
// BM_LandmarkRun times one landmark run on the astronaut's face crop with the runtime's own kernels and with ours
// (PReluKernel.h), taking turns within one run: runtime_ms and ours_ms (CPU time of the running thread per run) and
// ours_of_runtime, their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/faces/Ort.h"
#include "plugin/host/FindFaces.h"
#include "plugin/platform/Platform.h"
#include "tests/faces/HostFrames.h"
#include "tools/brivana/ImageFile.h"

namespace brivana {
namespace {

enum class Kind { kDetect, kRedetect, kTracked, kCacheHit };

// A w x h grey frame with the astronaut scaled by k pasted at its centre (nearest samples).
std::vector<uint8_t> FrameWithFace(int w, int h, float k) {
  static const cli::Image astronaut = [] {
    cli::Image image;
    std::string error;
    if (!cli::ReadImage(std::string(BRIVANA_SAMPLES_DIR) + "/astronaut.png", image, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return image;
  }();
  const std::vector<uint8_t> src = cli::Rgba8(astronaut);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 120);
  const int sw = static_cast<int>(astronaut.width * k), sh = static_cast<int>(astronaut.height * k);
  const int x0 = (w - sw) / 2, y0 = (h - sh) / 2;
  for (int y = std::max(0, -y0); y < std::min(sh, h - y0); ++y)
    for (int x = std::max(0, -x0); x < std::min(sw, w - x0); ++x) {
      const uint8_t* s =
          &src[(static_cast<size_t>(static_cast<int>(y / k)) * astronaut.width + static_cast<int>(x / k)) * 4];
      std::copy(s, s + 3, &px[(static_cast<size_t>(y0 + y) * w + x0 + x) * 4]);
    }
  return px;
}

int64_t CpuNanoseconds() {
  uint64_t kernel = 0, user = 0;
  platform::ReadProcessTimes(kernel, user);
  return static_cast<int64_t>(kernel + user) * 100;
}

// A frame holding one face, about a sixth of the frame wide as in a medium shot, with the faces found in it.
struct FaceFrame {
  test::HostFrame frame;
  uint8_t* keyBytes[2];
  std::vector<Face> previous;

  FaceFrame(int w, int h) : frame(FrameWithFace(w, h, w / 6.0f / 90.0f), w, h, kFmtBgra8) {
    // Red of the frame pixels behind image bytes 0 and 28 (pixel 7), both part of every cache key.
    keyBytes[0] = frame.bytes.data() + 2;
    keyBytes[1] = frame.bytes.data() + static_cast<int>(7 / FaceFindingScale(w)) * 4 + 2;
    previous = FindFaces(frame.layer, kFmtBgra8, nullptr, nullptr, true);
  }
  // A new key, for a frame that must not hit the cache: two sampled bytes change.
  void NewKey() {
    static uint32_t frameNumber = 0;  // across all runs of the program, so no frame repeats a key
    ++frameNumber;
    *keyBytes[0] = static_cast<uint8_t>(frameNumber);
    *keyBytes[1] = static_cast<uint8_t>(frameNumber >> 8);
  }
  std::vector<Face> Find(Kind kind) {
    if (kind != Kind::kCacheHit) NewKey();
    switch (kind) {
      case Kind::kTracked:
        return FindFaces(frame.layer, kFmtBgra8, nullptr, &previous, false);
      case Kind::kRedetect:
        return FindFaces(frame.layer, kFmtBgra8, nullptr, &previous, true);
      default:
        return FindFaces(frame.layer, kFmtBgra8, nullptr, nullptr, true);
    }
  }
};

// The runtime, or null after marking the benchmark skipped; likewise the frame's one face.
Ort* ReadyOrt(benchmark::State& state) {
  Ort* ort = GetOrt();
  if (!ort) state.SkipWithError("ONNX Runtime or the models did not load");
  return ort;
}
bool OneFace(benchmark::State& state, const FaceFrame& frame) {
  if (frame.previous.size() == 1) return true;
  state.SkipWithError("the face was not found");
  return false;
}

void BM_FindFaces(benchmark::State& state, Kind kind) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Ort* ort = ReadyOrt(state);
  if (!ort) return;
  FaceFrame frame(w, h);
  if (!OneFace(state, frame)) return;
  const int64_t modelBefore = ort->counters.runCpuNanoseconds, modelWallBefore = ort->counters.runNanoseconds,
                detBefore = ort->counters.detectorRuns, meshBefore = ort->counters.landmarkRuns,
                cpuBefore = CpuNanoseconds();
  size_t faces = 0;
  const auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::vector<Face> found = frame.Find(kind);
    faces += found.size();
    benchmark::DoNotOptimize(found.data());
  }
  const double n = static_cast<double>(state.iterations());
  const double frameMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count() / n;
  const double modelMs = (ort->counters.runCpuNanoseconds - modelBefore) / 1e6 / n;
  const double modelWallMs = (ort->counters.runNanoseconds - modelWallBefore) / 1e6 / n;
  const double cpuMs = (CpuNanoseconds() - cpuBefore) / 1e6 / n;
  state.counters["frame_ms"] = frameMs;
  state.counters["model_wall_ms"] = modelWallMs;
  state.counters["model_ms"] = modelMs;
  state.counters["cpu_ms"] = cpuMs;
  if (modelWallMs > 0) state.counters["overhead_wall"] = frameMs / modelWallMs - 1;
  if (modelMs > 0) state.counters["overhead_cpu"] = (cpuMs - modelMs) / modelMs;
  state.counters["runs_det"] = (ort->counters.detectorRuns - detBefore) / n;
  state.counters["runs_mesh"] = (ort->counters.landmarkRuns - meshBefore) / n;
  state.counters["faces"] = faces / n;
}

// One iteration is a detect frame, a redetect frame and seven tracked frames. Counters, per frame of each kind:
// tracked_of_detect and tracked_of_redetect (elapsed time), and the same in CPU time (_cpu).
void BM_TrackedShare(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!ReadyOrt(state)) return;
  FaceFrame frame(w, h);
  if (!OneFace(state, frame)) return;
  const Kind kinds[] = {Kind::kDetect,  Kind::kRedetect, Kind::kTracked, Kind::kTracked, Kind::kTracked,
                        Kind::kTracked, Kind::kTracked,  Kind::kTracked, Kind::kTracked};
  double wall[3] = {}, cpu[3] = {};  // detect, redetect, tracked
  for (auto _ : state)
    for (const Kind kind : kinds) {
      const int k = kind == Kind::kDetect ? 0 : kind == Kind::kRedetect ? 1 : 2;
      const int64_t cpuBefore = CpuNanoseconds();
      const auto wallBefore = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(frame.Find(kind).data());
      wall[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
      cpu[k] += static_cast<double>(CpuNanoseconds() - cpuBefore);
    }
  if (wall[0] <= 0 || wall[1] <= 0 || cpu[0] <= 0 || cpu[1] <= 0) return;
  constexpr double kTrackedPerRound = 7;
  state.counters["tracked_of_detect"] = wall[2] / kTrackedPerRound / wall[0];
  state.counters["tracked_of_redetect"] = wall[2] / kTrackedPerRound / wall[1];
  state.counters["tracked_of_detect_cpu"] = cpu[2] / kTrackedPerRound / cpu[0];
  state.counters["tracked_of_redetect_cpu"] = cpu[2] / kTrackedPerRound / cpu[1];
}

void BM_LandmarkRun(benchmark::State& state) {
  static OrtLoader* loaders[2] = {new OrtLoader, new OrtLoader};  // the runtime's kernels alone, then ours too
  loaders[0]->ownKernels = false;
  Ort* orts[2] = {GetOrt(*loaders[0]), GetOrt(*loaders[1])};
  if (!orts[0] || !orts[1]) return state.SkipWithError("ONNX Runtime or the models did not load");
  if (!orts[1]->kernels) return state.SkipWithError("the runtime did not take our kernels");
  const int w = 1280, h = 720;
  const std::vector<uint8_t> px = FrameWithFace(w, h, w / 6.0f / 90.0f);
  const std::vector<Face> faces = DetectFacesOnnx(*loaders[1], px.data(), w, h, 4 * w, nullptr, true);
  if (faces.size() != 1) return state.SkipWithError("the face was not found");
  std::vector<float> crop(kCropValues);
  const Affine toImage = InvertAffine(CropTransform(faces[0].box));
  MeshInput(Img{px.data(), w, h, 4 * w}, toImage, crop.data());
  double ms[2] = {};
  std::vector<Pt> points;
  for (auto _ : state)
    for (int k = 0; k < 2; ++k) {
      const int64_t before = platform::ThreadCpuNanoseconds();
      benchmark::DoNotOptimize(MeshOfInput(orts[k], crop.data(), toImage, points));
      ms[k] += (platform::ThreadCpuNanoseconds() - before) / 1e6;
    }
  const double n = static_cast<double>(state.iterations());
  state.counters["runtime_ms"] = ms[0] / n;
  state.counters["ours_ms"] = ms[1] / n;
  if (ms[0] > 0) state.counters["ours_of_runtime"] = ms[1] / ms[0];
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 360})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_FindFaces, detect, Kind::kDetect)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FindFaces, redetect, Kind::kRedetect)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FindFaces, tracked, Kind::kTracked)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FindFaces, cache_hit, Kind::kCacheHit)->Apply(Sizes);
BENCHMARK(BM_TrackedShare)->Apply(Sizes);
BENCHMARK(BM_LandmarkRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brivana
