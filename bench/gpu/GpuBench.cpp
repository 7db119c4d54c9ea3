// RetouchFace on the astronaut's recorded face brought to a 640-pixel face width (the reduced path, a 1107 x 1636
// crop), smoothing, texture and two reshape sliders set, on three paths: everything on the GPU lanes, GPU blurs
// with the CPU full-resolution steps, and the CPU alone. Also one maskedBlurs-sized blur batch, GPU against CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "plugin/gpu/GpuDevice.h"
#include "plugin/retouch/Blur.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Scale.h"
#include "retouch/FaceFixture.h"

namespace brivana {
namespace {

struct Subject {
  Crop crop;
  Face face;
};

const Subject& TheSubject() {
  static const Subject* subject = [] {
    auto* s = new Subject();
    const std::vector<Face> faces = testing::LoadFaces(testing::FixturePath("astronaut"));
    const testing::Photo photo = testing::LoadPhoto(testing::SamplePath("astronaut.png"));
    if (faces.empty() || photo.width == 0) return s;
    const float k = 640.0f / MeasureFace(faces[0], 0.5f).faceWidth;
    testing::Photo big;
    big.width = static_cast<int>(std::lround(photo.width * k));
    big.height = static_cast<int>(std::lround(photo.height * k));
    big.rgb.resize(static_cast<size_t>(big.width) * big.height * 3);
    for (int ch = 0; ch < 3; ++ch) {
      std::vector<float> plane(static_cast<size_t>(photo.width) * photo.height);
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = photo.rgb[i * 3 + ch];
      const std::vector<float> up = enlarge(ViewOf(plane, photo.width, photo.height), big.width, big.height);
      for (size_t i = 0; i < up.size(); ++i) big.rgb[i * 3 + ch] = up[i];
    }
    Face face = faces[0];
    const float kx = static_cast<float>(big.width) / photo.width, ky = static_cast<float>(big.height) / photo.height;
    for (std::vector<Pt>* set : {&face.jaw, &face.leftEye, &face.rightEye, &face.leftBrow, &face.rightBrow,
                                 &face.outerLips, &face.innerLips, &face.nose, &face.leftIris, &face.rightIris}) {
      for (Pt& p : *set) p = {p.x * kx, p.y * ky};
    }
    const RegionBox b = FaceRegionBox(face, Settings());
    const float box[4] = {b.x0, b.y0, b.x1, b.y1};
    const CropRect rect = CropRectOf(box, big.width, big.height);
    s->crop = testing::CutCrop(big, rect);
    s->face = FaceInCrop(face, rect.x0, rect.y0);
    return s;
  }();
  return *subject;
}

void SetLanes(bool blur, bool face) {
  for (GpuLane* lane : GetGpuContext().lanes) {
    const std::lock_guard<std::mutex> hold(lane->lock);
    lane->blurOk = blur;
    lane->faceOk = face;
  }
}

// 0: all on the GPU, 1: GPU blurs and CPU face steps, 2: CPU only.
void BM_RetouchFace(benchmark::State& state) {
  const Subject& s = TheSubject();
  if (s.crop.width == 0 || GetGpuContext().lanes.empty()) {
    state.SkipWithError("no photograph or no GPU lane");
    return;
  }
  const int path = static_cast<int>(state.range(0));
  SetLanes(path < 2, path == 0);
  Settings settings;
  settings.smooth = 0.7f;
  settings.texture = 1.4f;
  settings.slimFace = 0.5f;
  settings.enlargeEyes = 0.3f;
  for (auto _ : state) {
    Crop c = s.crop;
    RetouchFace(c, s.face, settings);
    benchmark::DoNotOptimize(c.Y.data());
  }
  SetLanes(true, true);
  state.SetLabel(path == 0 ? "GPU" : path == 1 ? "GPU blurs, CPU face steps" : "CPU");
}
BENCHMARK(BM_RetouchFace)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three planes and a mask at 480 x 640 through maskedBlurs at three sigmas: 12 jobs, two of them at quarter size.
void BM_NormalisedBlur(benchmark::State& state) {
  const int w = 480, h = 640;
  const size_t N = static_cast<size_t>(w) * h;
  std::vector<float> a(N), b(N), c(N), mask(N);
  for (size_t i = 0; i < N; ++i) {
    a[i] = static_cast<float>((i * 37u) % 101u) / 100.0f;
    b[i] = static_cast<float>((i * 53u) % 89u) / 88.0f;
    c[i] = static_cast<float>((i * 71u) % 97u) / 96.0f;
    mask[i] = ((i % w) > 100 && (i % w) < 380) ? 1.0f : 0.2f;
  }
  const bool gpu = state.range(0) == 0;
  SetLanes(gpu, gpu);
  for (auto _ : state) {
    const MaskedBlurs r =
        maskedBlurs({ViewOf(a, w, h), ViewOf(b, w, h), ViewOf(c, w, h)}, ViewOf(mask, w, h), {2.0f, 5.0f, 12.0f});
    benchmark::DoNotOptimize(r.blurs.data());
  }
  SetLanes(true, true);
  state.SetLabel(gpu ? "GPU" : "CPU");
}
BENCHMARK(BM_NormalisedBlur)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brivana
