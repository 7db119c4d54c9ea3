// The reshape per face at face widths 300, 600 and 1200 pixels with the Beauty Ad reshape sliders: the field alone
// (WarpField) and the whole warp (field and resampling of the crop). The face is drawn, its crop is the region box
// as the compositor cuts it, restored before every run outside the timing. Then a whole 1920 x 1080 frame with the
// Beauty Ad look through the compositor, the faces found once beforehand (they need the models beside the
// program).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Warp.h"
#include "retouch/RenderedFrame.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

const float kWarpWidths[] = {300, 600, 1200};

void BM_WarpField(benchmark::State& state) {
  const float width = kWarpWidths[state.range(0)];
  const Settings s = testing::LookSettings(kLookBeautyAd);
  const testing::FaceScene d = testing::CutScene(width, s);
  std::vector<Pt> field;
  int cols = 0, rows = 0, spacing = 0;
  for (auto _ : state) {
    WarpField(d.crop.width, d.crop.height, d.face, s, field, cols, rows, spacing);
    benchmark::DoNotOptimize(field.data());
  }
  state.counters["faceWidth"] = width;
  state.counters["nodes"] = static_cast<double>(field.size());
}

void BM_Warp(benchmark::State& state) {
  const float width = kWarpWidths[state.range(0)];
  const Settings s = testing::LookSettings(kLookBeautyAd);
  const testing::FaceScene d = testing::CutScene(width, s);
  Crop crop = d.crop;
  for (auto _ : state) {
    state.PauseTiming();
    crop.Y = d.crop.Y;
    crop.Cb = d.crop.Cb;
    crop.Cr = d.crop.Cr;
    state.ResumeTiming();
    Warp(crop, d.face, s);
    benchmark::DoNotOptimize(crop.Y.data());
  }
  state.counters["faceWidth"] = width;
  state.counters["cropW"] = crop.width;
  state.counters["cropH"] = crop.height;
}

// The whole per-face retouch with the Beauty Ad look on the same drawn faces.
void BM_BeautyAdFace(benchmark::State& state) {
  const float width = kWarpWidths[state.range(0)];
  const Settings s = testing::LookSettings(kLookBeautyAd);
  const testing::FaceScene d = testing::CutScene(width, s);
  Crop crop = d.crop;
  for (auto _ : state) {
    state.PauseTiming();
    crop.Y = d.crop.Y;
    crop.Cb = d.crop.Cb;
    crop.Cr = d.crop.Cr;
    state.ResumeTiming();
    RetouchFace(crop, d.face, s);
    benchmark::DoNotOptimize(crop.Y.data());
  }
  state.counters["faceWidth"] = width;
}

// The eye, mouth and makeup steps of the Beauty Ad look alone (skin steps and reshape off), at a face width of 300
// and at the 480 pixels the reduced path works at; range(1) = 0 runs the same retouch with those steps off too.
void BM_FaceSteps(benchmark::State& state) {
  const float width = state.range(0) ? 480.0f : 300.0f;
  const Settings look = testing::LookSettings(kLookBeautyAd);
  Settings s;
  s.smooth = 0;
  s.evenSkinTone = 0;
  s.darkCircles = 0;
  if (state.range(1)) {
    s.lips = look.lips;
    s.teethWhitening = look.teethWhitening;
    s.blush = look.blush;
    s.contour = look.contour;
    s.highlight = look.highlight;
    s.brows = look.brows;
    s.eyeshadow = look.eyeshadow;
    s.eyeliner = look.eyeliner;
    s.lashes = look.lashes;
    s.lipGloss = look.lipGloss;
    s.brightenEyes = look.brightenEyes;
    s.whitenEyes = look.whitenEyes;
    s.eyeColor = 0.5f;  // not part of the look; included so that every step is timed
  }
  const testing::FaceScene d = testing::CutScene(width, s);
  Crop crop = d.crop;
  for (auto _ : state) {
    state.PauseTiming();
    crop.Y = d.crop.Y;
    crop.Cb = d.crop.Cb;
    crop.Cr = d.crop.Cr;
    state.ResumeTiming();
    RetouchCore(crop, d.face, s, nullptr);
    benchmark::DoNotOptimize(crop.Y.data());
  }
  state.SetLabel(state.range(1) ? "eye, mouth and makeup steps" : "mask only");
  state.counters["faceWidth"] = width;
}

// A Full HD frame with the Beauty Ad look: copy, the face retouched, written back.
void BM_BeautyAdFrame1080p(benchmark::State& state) {
  const test::Frame src = testing::PhotoFrame("obama-1080p.jpg");
  if (src.layer.width != 1920 || src.layer.height != 1080) {
    state.SkipWithError("obama-1080p.jpg not found");
    return;
  }
  const std::vector<Face> faces = testing::FacesOf(src);
  if (faces.empty()) {
    state.SkipWithError("no faces found (models missing beside the program?)");
    return;
  }
  const Settings s = testing::LookSettings(kLookBeautyAd);
  test::Frame dst(src.layer.width, src.layer.height, src.fmt);
  Options o;
  o.stabilize = 0;
  for (auto _ : state) {
    Process(src.layer, dst.layer, src.fmt, s, o, {}, {}, &faces);
    benchmark::DoNotOptimize(dst.bytes.data());
  }
  state.counters["faces"] = static_cast<double>(faces.size());
  state.counters["faceWidth"] = MeasureFace(faces.front(), 0.5f).faceWidth;
}

BENCHMARK(BM_WarpField)->DenseRange(0, 2)->ArgName("width")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Warp)->DenseRange(0, 2)->ArgName("width")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeautyAdFace)->DenseRange(0, 2)->ArgName("width")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceSteps)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"w480", "steps"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BeautyAdFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brivana
