// RetouchFace time per face at face widths 150, 300, 599 (the widest face retouched at full resolution), 600 (the
// narrowest on the reduced path), 1200, 243, 164 and 484 pixels, with the default controls and with the Beauty Ad look.
// The face is the astronaut of the sample photos, with the feature points face finding recorded for it, brought to each
// width by bilinear resampling; the crop is its region box as the compositor cuts it, restored before every run outside
// the timing. Without the recorded points a drawn face stands in (the label says which).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "retouch/FaceFixture.h"
#include "bench/retouch/ScaledFace.h"
#include "retouch/RenderedFrame.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using bench::RealScene;
using bench::Scene;

// 243 and 164 are the faces of the frame benchmark's 1920 x 1080 clips (one face, and each of three), 484 its one
// face at 3840 x 2160.
const float kWidths[] = {150, 300, 599, 600, 1200, 243, 164, 484};

Scene MakeCropScene(float faceWidth, const Settings& settings) {
  Scene s;
  if (RealScene(faceWidth, settings, s)) return s;
  const testing::FaceScene drawn = testing::CutScene(faceWidth, settings);
  s.face = drawn.face;
  s.crop = drawn.crop;
  return s;
}

void BM_RetouchFace(benchmark::State& state) {
  const float width = kWidths[state.range(0)];
  const Settings settings = state.range(1) ? testing::LookSettings(kLookBeautyAd) : Settings();
  const Scene scene = MakeCropScene(width, settings);
  Crop crop = scene.crop;
  for (auto _ : state) {
    state.PauseTiming();
    crop.Y = scene.crop.Y;
    crop.Cb = scene.crop.Cb;
    crop.Cr = scene.crop.Cr;
    state.ResumeTiming();
    RetouchFace(crop, scene.face, settings);
    benchmark::DoNotOptimize(crop.Y.data());
  }
  state.SetLabel(std::string(state.range(1) ? "Beauty Ad" : "defaults") +
                 (scene.real ? ", astronaut" : ", drawn face"));
  state.counters["faceWidth"] = width;
  state.counters["cropW"] = crop.width;
  state.counters["cropH"] = crop.height;
}

BENCHMARK(BM_RetouchFace)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}})
    ->ArgNames({"width", "look"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()  // the CPU column counts the pool's threads too, the work a busy machine shares out
    ->UseRealTime();

}  // namespace
}  // namespace brivana
