// The colour look of a whole 1920 x 1080 frame, per look at Filter Amount 60, in one run: the pixel-at-a-time grade
// the compositor used to run beside the row grade it runs now, on float RGB and on an 8-bit BGRA host frame (the
// Premiere Pro layout), against a plain copy of the same frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/host/FrameFilter.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/retouch/ColorLooks.h"
#include "plugin/services/Parallel.h"

namespace brivana {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPixels = kWidth * kHeight;
constexpr float kAmount = 0.6f;

std::vector<float> Frame() {
  std::vector<float> f((size_t)kPixels * 3);
  uint32_t s = 777;
  for (float& v : f) {
    s = s * 1103515245u + 12345u;
    v = (float)((s >> 8) & 0xFFFF) / 65535.0f;
  }
  return f;
}

std::vector<uint8_t> Frame8() {
  std::vector<uint8_t> f((size_t)kPixels * 4);
  uint32_t s = 778;
  for (uint8_t& v : f) {
    s = s * 1103515245u + 12345u;
    v = (uint8_t)(s >> 24);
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

// Float RGB, one thread, the copy included (as BM_FrameCopy).
void BM_ApplyFilter(benchmark::State& state) {
  const int look = (int)state.range(0);
  const std::vector<float> src = Frame();
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    for (int i = 0; i < kPixels; ++i) applyFilter(look, kAmount, dst[3 * i], dst[3 * i + 1], dst[3 * i + 2]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// The same frame as three channel planes, graded a row at a time.
void BM_ApplyFilterRow(benchmark::State& state) {
  const int look = (int)state.range(0);
  const std::vector<float> src = Frame();
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    float* r = dst.data();
    float* g = r + kPixels;
    float* b = g + kPixels;
    for (int y = 0; y < kHeight; ++y)
      applyFilterRow(look, kAmount, r + y * kWidth, g + y * kWidth, b + y * kWidth, kWidth);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

PF_LayerDef LayerOf(std::vector<uint8_t>& bytes) {
  PF_LayerDef l{};
  l.data = reinterpret_cast<PF_PixelPtr>(bytes.data());
  l.width = kWidth;
  l.height = kHeight;
  l.rowbytes = kWidth * 4;
  return l;
}

// The compositor's filter step on an 8-bit BGRA frame on the worker pool, as it was: one pixel at a time.
void FilterFramePixelByPixel(PF_LayerDef& frame, int look, float amount) {
  ParallelRows(kHeight, [&](int y) {
    char* line = reinterpret_cast<char*>(frame.data) + int64_t(y) * frame.rowbytes;
    for (int x = 0; x < kWidth; ++x) {
      char* p = line + int64_t(x) * 4;
      float r, g, b;
      ReadRgbOf<kFmtBgra8>(p, r, g, b);
      applyFilter(look, amount, r, g, b);
      WritePixelOf<kFmtBgra8>(p, r, g, b);
    }
  });
}

// range(1): 0 = pixel by pixel (before), 1 = FilterFrame (now). The frame is restored outside the timing.
void BM_FilterFrame8(benchmark::State& state) {
  const int look = (int)state.range(0);
  const bool rows = state.range(1) != 0;
  const std::vector<uint8_t> src = Frame8();
  std::vector<uint8_t> frame = src;
  PF_LayerDef layer = LayerOf(frame);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.data(), src.data(), src.size());
    state.ResumeTiming();
    if (rows) {
      FilterFrame(layer, kFmtBgra8, kWidth, kHeight, look, kAmount);
    } else {
      FilterFramePixelByPixel(layer, look, kAmount);
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void Looks(benchmark::internal::Benchmark* b) {
  for (int look = 1; look <= 10; ++look) b->Args({look});
}

void LooksBeforeAfter(benchmark::internal::Benchmark* b) {
  for (int look = 1; look <= 10; ++look)
    for (int rows : {0, 1}) b->Args({look, rows});
}

BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFilter)->Apply(Looks)->ArgName("look")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFilterRow)->Apply(Looks)->ArgName("look")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterFrame8)
    ->Apply(LooksBeforeAfter)
    ->ArgNames({"look", "rows"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brivana
