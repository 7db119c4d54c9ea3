// FindFaces on 640 x 360, 1280 x 720 and 1920 x 1080 frames holding one face (the astronaut photograph pasted on
// grey): a frame that runs the detector, a frame tracked from the previous one, and a cache hit.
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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "plugin/faces/Ort.h"
#include "plugin/host/FindFaces.h"
#include "plugin/platform/Platform.h"
#include "tests/faces/HostFrames.h"
#include "tools/brivana/ImageFile.h"

namespace brivana {
namespace {

enum class Kind { kDetect, kTracked, kCacheHit };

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
  std::vector<uint8_t> px(size_t(w) * h * 4, 120);
  const int sw = static_cast<int>(astronaut.width * k), sh = static_cast<int>(astronaut.height * k);
  const int x0 = (w - sw) / 2, y0 = (h - sh) / 2;
  for (int y = std::max(0, -y0); y < std::min(sh, h - y0); ++y)
    for (int x = std::max(0, -x0); x < std::min(sw, w - x0); ++x) {
      const uint8_t* s = &src[(size_t(static_cast<int>(y / k)) * astronaut.width + static_cast<int>(x / k)) * 4];
      std::copy(s, s + 3, &px[(size_t(y0 + y) * w + x0 + x) * 4]);
    }
  return px;
}

int64_t CpuNanoseconds() {
  uint64_t kernel = 0, user = 0;
  platform::ReadProcessTimes(kernel, user);
  return static_cast<int64_t>(kernel + user) * 100;
}

void BM_FindFaces(benchmark::State& state, Kind kind) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Ort* ort = GetOrt();
  if (!ort) {
    state.SkipWithError("ONNX Runtime or the models did not load");
    return;
  }
  // The face is about a sixth of the frame wide, as in a medium shot.
  test::HostFrame frame(FrameWithFace(w, h, w / 6.0f / 90.0f), w, h, kFmtBgra8);
  // Red of the frame pixels behind image bytes 0 and 28 (pixel 7), both part of every cache key.
  uint8_t* keyBytes[2] = {frame.bytes.data() + 2,
                          frame.bytes.data() + static_cast<int>(7 / FaceFindingScale(w)) * 4 + 2};
  std::vector<Face> previous = FindFaces(frame.layer, kFmtBgra8, nullptr, nullptr, true);
  if (previous.size() != 1) {
    state.SkipWithError("the face was not found");
    return;
  }
  const int64_t modelBefore = ort->counters.runCpuNanoseconds, modelWallBefore = ort->counters.runNanoseconds,
                detBefore = ort->counters.detectorRuns, meshBefore = ort->counters.landmarkRuns,
                cpuBefore = CpuNanoseconds();
  static uint32_t frameNumber = 0;  // across all runs of the program, so no frame repeats a key
  size_t faces = 0;
  const auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A new key for every frame that must not hit the cache: two sampled bytes change.
    if (kind != Kind::kCacheHit) {
      ++frameNumber;
      *keyBytes[0] = static_cast<uint8_t>(frameNumber);
      *keyBytes[1] = static_cast<uint8_t>(frameNumber >> 8);
    }
    const std::vector<Face> found =
        kind == Kind::kTracked ? FindFaces(frame.layer, kFmtBgra8, nullptr, &previous, false)
                               : FindFaces(frame.layer, kFmtBgra8, nullptr, nullptr, true);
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

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 360})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_FindFaces, detect, Kind::kDetect)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FindFaces, tracked, Kind::kTracked)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FindFaces, cache_hit, Kind::kCacheHit)->Apply(Sizes);

}  // namespace
}  // namespace brivana
