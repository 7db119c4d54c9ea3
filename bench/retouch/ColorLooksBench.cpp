// The colour look of a whole 1920 x 1080 frame of float RGB, per look, against a plain copy of the same frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/retouch/ColorLooks.h"

namespace brivana {
namespace {

constexpr int kPixels = 1920 * 1080;

std::vector<float> Frame() {
  std::vector<float> f((size_t)kPixels * 3);
  uint32_t s = 777;
  for (float& v : f) {
    s = s * 1103515245u + 12345u;
    v = (float)((s >> 8) & 0xFFFF) / 65535.0f;
  }
  return f;
}

void BM_FrameCopy(benchmark::State& state) {
  const std::vector<float> src = Frame();
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_ApplyFilter(benchmark::State& state) {
  const int look = (int)state.range(0);
  const std::vector<float> src = Frame();
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    for (int i = 0; i < kPixels; ++i) applyFilter(look, 0.6f, dst[3 * i], dst[3 * i + 1], dst[3 * i + 2]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFilter)->DenseRange(1, 10)->ArgName("look")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brivana
