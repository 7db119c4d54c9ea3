// What spreading a loop over the pool costs and gains: the same per-pixel work as a plain loop, through
// ParallelRows (one row per call) and through ParallelFor (one pixel per call), on a 1920 x 1080 float plane; and
// the bare cost of handing out a job whose bodies do nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "plugin/services/Parallel.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A few flops per pixel, about what a colour conversion does.
inline float Work(float v) { return std::sqrt(v * 0.7f + 0.1f) * 1.3f - v * v * 0.2f; }

struct Plane {
  std::vector<float> src, dst;
  Plane() : src(static_cast<size_t>(kWidth) * kHeight), dst(src.size()) {
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i % 255) / 255.0f;
  }
};

void PlainLoop(benchmark::State& state) {
  Plane p;
  for (auto _ : state) {
    for (int i = 0; i < kWidth * kHeight; ++i) p.dst[i] = Work(p.src[i]);
    benchmark::DoNotOptimize(p.dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Rows(benchmark::State& state) {
  Plane p;
  for (auto _ : state) {
    brivana::ParallelRows(kHeight, [&](int y) {
      const float* s = p.src.data() + static_cast<size_t>(y) * kWidth;
      float* d = p.dst.data() + static_cast<size_t>(y) * kWidth;
      for (int x = 0; x < kWidth; ++x) d[x] = Work(s[x]);
    });
    benchmark::DoNotOptimize(p.dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Indices(benchmark::State& state) {
  Plane p;
  for (auto _ : state) {
    brivana::ParallelFor(kWidth * kHeight, [&](int i) { p.dst[i] = Work(p.src[i]); });
    benchmark::DoNotOptimize(p.dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Dispatch alone: a 64-chunk job of empty bodies, and an inline loop of 8192 empty indices for comparison.
void EmptyJob(benchmark::State& state) {
  for (auto _ : state) brivana::ParallelRows(64, [](int r) { benchmark::DoNotOptimize(r); });
}

void EmptyInline(benchmark::State& state) {
  for (auto _ : state) brivana::ParallelFor(8192, [](int i) { benchmark::DoNotOptimize(i); });
}

}  // namespace

BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Rows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Indices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EmptyJob)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(EmptyInline)->Unit(benchmark::kMicrosecond)->UseRealTime();
