// The parts of face finding that are our own work beside the model runs, without the models: the face-finding
// image of a host frame with its cache key, the key alone as the cache computes it from an image, a landmark crop
// and detector blobs. Times are wall time per call on the worker pool, as face finding runs them; cpu_us is the CPU
// time of the whole process per call (all threads), which other load on the machine moves far less.
#include <benchmark/benchmark.h>

#include <vector>

#include "plugin/faces/Detector.h"
#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/host/FindFaces.h"
#include "plugin/platform/Platform.h"
#include "tests/faces/HostFrames.h"

namespace brivana {
namespace {

int64_t CpuNanoseconds() {
  uint64_t kernel = 0, user = 0;
  platform::ReadProcessTimes(kernel, user);
  return static_cast<int64_t>(kernel + user) * 100;
}

// Process CPU time spent inside the timed calls, per call.
struct CpuCounter {
  int64_t total = 0, start = 0;
  void Begin() { start = CpuNanoseconds(); }
  void End() { total += CpuNanoseconds() - start; }
  void Report(benchmark::State& state) const {
    if (state.iterations() > 0) state.counters["cpu_us"] = total / 1e3 / static_cast<double>(state.iterations());
  }
};

// Touches a buffer larger than the caches, outside the timing, so that the next call finds its data in memory.
void PushOutOfCaches(benchmark::State& state, std::vector<uint8_t>& flush) {
  state.PauseTiming();
  for (size_t i = 0; i < flush.size(); i += 64) flush[i] = static_cast<uint8_t>(flush[i] + 1);
  benchmark::ClobberMemory();
  state.ResumeTiming();
}

void BM_FaceFindingImage(benchmark::State& state) {
  const int fw = static_cast<int>(state.range(0)), fh = static_cast<int>(state.range(1));
  const Fmt fmt = static_cast<Fmt>(state.range(2));
  test::HostFrame frame(test::RandomRgba(fw, fh, 1), fw, fh, fmt);
  int w, h;
  float s;
  FaceFindingSize(fw, fh, w, h, s);
  std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
  // cold: the frame and the image are pushed out of the caches before each call, as the model runs between
  // frames do.
  const bool cold = state.range(3) != 0;
  std::vector<uint8_t> flush(cold ? static_cast<size_t>(64) << 20 : 0);
  CpuCounter cpu;
  for (auto _ : state) {
    if (cold) PushOutOfCaches(state, flush);
    cpu.Begin();
    benchmark::DoNotOptimize(FillFaceFindingImage(frame.layer, fmt, w, h, s, image.data()));
    cpu.End();
  }
  cpu.Report(state);
}
BENCHMARK(BM_FaceFindingImage)
    ->ArgNames({"w", "h", "fmt", "cold"})
    ->Args({640, 360, kFmtBgra8, 0})
    ->Args({1280, 720, kFmtBgra8, 0})
    ->Args({1920, 1080, kFmtBgra8, 0})
    ->Args({1920, 1080, kFmtBgra8, 1})
    ->Args({1920, 1080, kFmtArgb8, 0})
    ->Args({1920, 1080, kFmtArgb16, 0})
    ->Args({1920, 1080, kFmtBgra32f, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// What a tracked frame makes before its cache lookup: the key, the pixels the crop of one face reads (a face a
// sixth of the frame wide at its centre) and, with crop set, as much of that crop as fits beside the key. Cold as
// above. crop_rows: rows of the crop made.
void BM_TrackedFrameImage(benchmark::State& state) {
  const int fw = static_cast<int>(state.range(0)), fh = static_cast<int>(state.range(1));
  test::HostFrame frame(test::RandomRgba(fw, fh, 5), fw, fh, kFmtBgra8);
  int w, h;
  float s;
  FaceFindingSize(fw, fh, w, h, s);
  std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
  const FaceBox box{w / 2.0f, h / 2.0f, w / 6.0f, 0.0f};
  const std::vector<PixelRect> reach = {CropReach(CropTransform(box), w, h)};
  std::vector<float> input(kCropValues);
  std::vector<BegunCrop> crops(state.range(3) ? 1 : 0);
  double rows = 0;
  const bool cold = state.range(2) != 0;
  std::vector<uint8_t> flush(cold ? static_cast<size_t>(64) << 20 : 0);
  CpuCounter cpu;
  for (auto _ : state) {
    if (cold) PushOutOfCaches(state, flush);
    for (BegunCrop& crop : crops) crop = {box, CropSteps{InvertAffine(CropTransform(box)), input.data()}};
    uint64_t key = 0;
    cpu.Begin();
    MakeFaceFindingPixels(frame.layer, kFmtBgra8, w, h, s, reach, image.data(), &key, &crops);
    cpu.End();
    benchmark::DoNotOptimize(key);
    for (const BegunCrop& crop : crops) rows += crop.steps.row;
  }
  cpu.Report(state);
  state.counters["pixels"] = static_cast<double>(reach[0].x1 - reach[0].x0) * (reach[0].y1 - reach[0].y0);
  if (!crops.empty()) state.counters["crop_rows"] = rows / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TrackedFrameImage)
    ->ArgNames({"w", "h", "cold", "crop"})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 0, 1})
    ->Args({1920, 1080, 1, 0})
    ->Args({1920, 1080, 1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_ImageKey(benchmark::State& state) {
  const int w = 1280, h = 720;
  const std::vector<uint8_t> image = test::RandomRgba(w, h, 2);
  for (auto _ : state) benchmark::DoNotOptimize(ImageKey(image.data(), w, h, 4 * w));
}
BENCHMARK(BM_ImageKey)->Unit(benchmark::kMicrosecond);

void BM_MeshInput(benchmark::State& state) {
  const int w = 1280, h = 720;
  const std::vector<uint8_t> image = test::RandomRgba(w, h, 3);
  const Img img{image.data(), w, h, 4 * w};
  // A face a sixth of the frame wide, slightly turned; or one half outside the image on the left.
  const FaceBox box{state.range(0) ? 20.0f : 640.0f, 360, 320, 0.1f};
  const Affine toImage = InvertAffine(CropTransform(box));
  std::vector<float> input(kCropValues);
  CpuCounter cpu;
  for (auto _ : state) {
    cpu.Begin();
    MeshInput(img, toImage, input.data());
    benchmark::DoNotOptimize(input.data());
    cpu.End();
  }
  cpu.Report(state);
}
BENCHMARK(BM_MeshInput)->ArgName("border")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DetBlob(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> image = test::RandomRgba(w, h, 4);
  const Img img{image.data(), w, h, 4 * w};
  const Tile tile = DetectorTiles(w, h)[state.range(2)];
  std::vector<float> blob(kBlobSize);
  CpuCounter cpu;
  for (auto _ : state) {
    cpu.Begin();
    DetBlob(img, tile.x0, tile.y0, tile.scale, blob.data());
    benchmark::DoNotOptimize(blob.data());
    cpu.End();
  }
  cpu.Report(state);
}
// Pass 0 is the whole image (at half size for 1280 x 720), pass 1 the first tile (at full size for 1280 x 720,
// enlarged twice by bilinear samples for 640 x 360).
BENCHMARK(BM_DetBlob)
    ->ArgNames({"w", "h", "pass"})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({640, 360, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace brivana
