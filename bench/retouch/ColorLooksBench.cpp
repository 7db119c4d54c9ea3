// The colour look of a whole 1920 x 1080 frame, per look at Filter Amount 60, in one run: the pixel-at-a-time grade
// beside the row grade with eight and with sixteen lanes on float RGB planes, against a plain copy of the same
// frame; and the compositor's step on host frames in three layouts, through rows of float channels eight pixels at a
// time (as before) beside sixteen pixels read, graded and written in registers (now).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/host/FrameFilter.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/retouch/ColorLooks.h"

namespace brivana {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPixels = kWidth * kHeight;
constexpr float kAmount = 0.6f;

std::vector<float> Frame() {
  std::vector<float> f(static_cast<size_t>(kPixels) * 3);
  uint32_t s = 777;
  for (float& v : f) {
    s = s * 1103515245u + 12345u;
    v = static_cast<float>((s >> 8) & 0xFFFF) / 65535.0f;
  }
  return f;
}

std::vector<uint8_t> Frame8() {
  std::vector<uint8_t> f(static_cast<size_t>(kPixels) * 4);
  uint32_t s = 778;
  for (uint8_t& v : f) {
    s = s * 1103515245u + 12345u;
    v = static_cast<uint8_t>(s >> 24);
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
  const int look = static_cast<int>(state.range(0));
  const std::vector<float> src = Frame();
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    for (int i = 0; i < kPixels; ++i) applyFilter(look, kAmount, dst[3 * i], dst[3 * i + 1], dst[3 * i + 2]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// The same frame as three channel planes, graded a row at a time with range(1) lanes at most (8 or 16).
void BM_ApplyFilterRow(benchmark::State& state) {
  const int look = static_cast<int>(state.range(0));
  const FilterLanes lanes = state.range(1) == 16 ? FilterLanes::kSixteen : FilterLanes::kEight;
  const std::vector<float> src = Frame();
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    float* r = dst.data();
    float* g = r + kPixels;
    float* b = g + kPixels;
    for (int y = 0; y < kHeight; ++y)
      applyFilterRow(look, kAmount, r + y * kWidth, g + y * kWidth, b + y * kWidth, kWidth, lanes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// A host frame of the layout from the random bytes of Frame8 (channels k / 255 in every layout).
std::vector<uint8_t> HostFrame(Fmt fmt) {
  const std::vector<uint8_t> bytes8 = Frame8();
  const int bpp = BytesPerPixel(fmt);
  std::vector<uint8_t> f(static_cast<size_t>(kPixels) * bpp);
  for (size_t i = 0; i < static_cast<size_t>(kPixels); ++i)
    WritePixel(&f[i * bpp], fmt, bytes8[4 * i] / 255.0f, bytes8[4 * i + 1] / 255.0f, bytes8[4 * i + 2] / 255.0f);
  return f;
}

// The compositor's filter step on the worker pool. range(1): the layout (Fmt); range(2): 8 = rows of float channels
// with eight lanes (before), 16 = sixteen pixels read, graded and written in registers (now). CPU time is that of
// the whole process, every thread of the pool; the frame is restored outside the timing.
void BM_FilterFrame(benchmark::State& state) {
  const int look = static_cast<int>(state.range(0));
  const Fmt fmt = static_cast<Fmt>(state.range(1));
  const FilterLanes lanes = state.range(2) == 16 ? FilterLanes::kSixteen : FilterLanes::kEight;
  const std::vector<uint8_t> src = HostFrame(fmt);
  std::vector<uint8_t> frame = src;
  PF_LayerDef layer{};
  layer.data = reinterpret_cast<PF_PixelPtr>(frame.data());
  layer.width = kWidth;
  layer.height = kHeight;
  layer.rowbytes = kWidth * BytesPerPixel(fmt);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.data(), src.data(), src.size());
    state.ResumeTiming();
    FilterFrame(layer, fmt, kWidth, kHeight, look, kAmount, lanes);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void Looks(benchmark::internal::Benchmark* b) {
  for (int look = 1; look <= 10; ++look) b->Args({look});
}

void LooksByLanes(benchmark::internal::Benchmark* b) {
  for (int look = 1; look <= 10; ++look)
    for (int lanes : {8, 16}) b->Args({look, lanes});
}

void LooksByLayoutAndLanes(benchmark::internal::Benchmark* b) {
  for (int look = 1; look <= 10; ++look)
    for (Fmt fmt : {kFmtBgra8, kFmtArgb16, kFmtBgra32f})
      for (int lanes : {8, 16}) b->Args({look, fmt, lanes});
}

BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFilter)->Apply(Looks)->ArgName("look")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFilterRow)->Apply(LooksByLanes)->ArgNames({"look", "lanes"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterFrame)
    ->Apply(LooksByLayoutAndLanes)
    ->ArgNames({"look", "fmt", "lanes"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brivana
