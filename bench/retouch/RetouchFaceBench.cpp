// RetouchFace time per face at face widths 150, 300, 599 (the widest face retouched at full resolution), 600 (the
// narrowest on the reduced path) and 1200 pixels, with the default controls and with the Beauty Ad look. The crop is
// the face's region box, as the compositor cuts it, from a drawn face of that width (skin with pores and blotches,
// eyes, brows, lips, a neck), restored before every run outside the timing.
#include <benchmark/benchmark.h>

#include <cmath>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

const float kWidths[] = {150, 300, 599, 600, 1200};

// The Beauty Ad row of the Look presets, as the controls hand it over (slider / 100).
Settings BeautyAd() {
  Settings s;
  s.smooth = 0.75f;
  s.texture = 0.85f;
  s.evenSkinTone = 0.6f;
  s.brightenSkin = 0.2f;
  s.shineRemoval = 0.6f;
  s.spotRemoval = 0.7f;
  s.darkCircles = 0.6f;
  s.enlargeEyes = 0.25f;
  s.brightenEyes = 0.5f;
  s.whitenEyes = 0.5f;
  s.slimFace = 0.3f;
  s.slimCheeks = 0.2f;
  s.vShapeJaw = 0.3f;
  s.doubleChin = 0.3f;
  s.slimNose = 0.25f;
  s.teethWhitening = 0.4f;
  s.lips = 0.45f;
  s.blush = 0.25f;
  s.lipGloss = 0.45f;
  s.contour = 0.4f;
  s.highlight = 0.45f;
  s.brows = 0.4f;
  s.eyeshadow = 0.35f;
  s.eyeliner = 0.5f;
  s.lashes = 0.55f;
  return s;
}

struct Scene {
  Face face;  // in crop coordinates
  Crop crop;
};

// The region box of a drawn face placed in a frame large enough to hold it, cut as the compositor cuts it.
Scene MakeCropScene(float faceWidth, const Settings& settings) {
  const Face inFrame = testing::MakeFace(2 * faceWidth, 2 * faceWidth, faceWidth);
  const RegionBox box = FaceRegionBox(inFrame, settings);
  const float b[4] = {box.x0, box.y0, box.x1, box.y1};
  const int frame = static_cast<int>(5 * faceWidth);
  const CropRect r = CropRectOf(b, frame, frame);
  Scene s;
  s.face = FaceInCrop(inFrame, r.x0, r.y0);
  s.crop = testing::PaintFace(s.face, r.x1 - r.x0, r.y1 - r.y0);
  return s;
}

void BM_RetouchFace(benchmark::State& state) {
  const float width = kWidths[state.range(0)];
  const Settings settings = state.range(1) ? BeautyAd() : Settings();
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
  state.SetLabel(std::string(state.range(1) ? "Beauty Ad" : "defaults"));
  state.counters["faceWidth"] = width;
  state.counters["cropW"] = crop.width;
  state.counters["cropH"] = crop.height;
}

BENCHMARK(BM_RetouchFace)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"width", "look"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace brivana
