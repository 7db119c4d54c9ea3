// Blur throughput per sigma class on face-crop planes, against a plain copy of the same plane in the same run.
// Sizes are crops of a face about 200, 480 (the reduced working width) and 720 pixels wide. Sigma classes:
// 0.3 is a copy, 2 and 6 the three-box path at full size, 12 and 30 the quarter-size path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Scale.h"

namespace brivana {
namespace {

const int kSizes[][2] = {{240, 300}, {576, 720}, {864, 1080}};

std::vector<float> Plane(int w, int h) {
  std::vector<float> p(static_cast<size_t>(w) * h);
  uint32_t s = 12345;
  for (float& v : p) {
    s = s * 1103515245u + 12345u;
    v = static_cast<float>((s >> 8) & 0xFFFF) / 65535.0f;
  }
  return p;
}

void SetSize(benchmark::State& state, int w, int h, int planes) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h * planes);
  state.counters["w"] = w;
  state.counters["h"] = h;
}

void BM_Copy(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const std::vector<float> src = Plane(w, h);
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetSize(state, w, h, 1);
}

void BM_BlurMany(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const float sigma = static_cast<float>(state.range(1)) / 10.0f;
  const std::vector<float> src = Plane(w, h);
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    blurMany({BlurJob{ViewOf(src, w, h), ViewOf(dst, w, h), sigma}});
    benchmark::DoNotOptimize(dst.data());
  }
  SetSize(state, w, h, 1);
}

// The skin smoothing's typical call: three planes normalised by the skin mask at a small and a large sigma. The
// results go back to the spare planes with their record, as in the retouch; dropped, every call would fault in
// fresh pages and the figure would measure the allocator.
void BM_MaskedBlurs(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const std::vector<float> y = Plane(w, h), cb = Plane(w, h), cr = Plane(w, h), mask = Plane(w, h);
  for (auto _ : state) {
    const MaskedBlurs r =
        maskedBlurs({ViewOf(y, w, h), ViewOf(cb, w, h), ViewOf(cr, w, h)}, ViewOf(mask, w, h), {0.012f * w, 0.05f * w});
    benchmark::DoNotOptimize(r.blurs.data());
  }
  SetSize(state, w, h, 3);
}

void BM_ShrinkEnlarge(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const std::vector<float> src = Plane(w, h);
  for (auto _ : state) {
    auto back = enlarge(ViewOf(shrink(ViewOf(src, w, h), w * 2 / 3, h * 2 / 3), w * 2 / 3, h * 2 / 3), w, h);
    benchmark::DoNotOptimize(back.data());
  }
  SetSize(state, w, h, 1);
}

// The reduced path's first step for a face 1200 pixels wide: the three crop planes shrunk to the working size.
void BM_ShrinkFaceCrop(benchmark::State& state) {
  const int w = 2077, h = 3066, dw = 830, dh = 1226;
  const std::vector<float> y = Plane(w, h), cb = Plane(w, h), cr = Plane(w, h);
  for (auto _ : state) {
    for (const std::vector<float>* p : {&y, &cb, &cr}) {
      const PooledPlane small(shrink(ViewOf(*p, w, h), dw, dh));
      benchmark::DoNotOptimize(small.data());
    }
  }
  SetSize(state, w, h, 3);
}

BENCHMARK(BM_Copy)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShrinkFaceCrop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BlurMany)
    ->ArgsProduct({{0, 1, 2}, {3, 20, 60, 120, 300}})
    ->ArgNames({"size", "sigma10"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskedBlurs)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShrinkEnlarge)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brivana
