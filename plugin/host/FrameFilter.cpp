#include "plugin/host/FrameFilter.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "plugin/retouch/ColorLooks.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/Sse2.h"

namespace brivana {

namespace {

// Pixels graded at a time: three channel rows of this length stay in the first-level cache.
constexpr int kSpan = 256;

// k / 255.0f for every byte, as ReadRgbOf divides, for the pixels the four-pixel loop leaves over.
const std::array<float, 256>& ByteValues() {
  static const std::array<float, 256> values = [] {
    std::array<float, 256> v{};
    for (int k = 0; k < 256; ++k) v[static_cast<size_t>(k)] = k / 255.0f;
    return v;
  }();
  return values;
}

template <Fmt F>
constexpr int kBpp = F == kFmtArgb8 || F == kFmtBgra8 ? 4
                     : F == kFmtArgb16                ? 8
                                                      : 16;

// Byte shifts of red, green and blue inside a little-endian 32-bit pixel of an 8-bit layout.
template <Fmt F>
constexpr int kRedShift = F == kFmtBgra8 ? 16 : 8;
template <Fmt F>
constexpr int kGreenShift = F == kFmtBgra8 ? 8 : 16;
template <Fmt F>
constexpr int kBlueShift = F == kFmtBgra8 ? 0 : 24;

template <Fmt F>
void ReadSpan(const char* pixels, int n, float* r, float* g, float* b) {
  int i = 0;
  if constexpr (F == kFmtArgb8 || F == kFmtBgra8) {
#if BRIVANA_SSE2
    // Four pixels at a time; the division rounds as ReadRgbOf's does.
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128 white = _mm_set1_ps(255.0f);
    for (; i + 4 <= n; i += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + static_cast<int64_t>(i) * 4));
      const auto channel = [&](int shift) {
        return _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(p, _mm_cvtsi32_si128(shift)), byte)), white);
      };
      _mm_storeu_ps(r + i, channel(kRedShift<F>));
      _mm_storeu_ps(g + i, channel(kGreenShift<F>));
      _mm_storeu_ps(b + i, channel(kBlueShift<F>));
    }
#endif
    const float* v = ByteValues().data();
    const auto* p = reinterpret_cast<const uint8_t*>(pixels);
    for (; i < n; ++i) {
      r[i] = v[p[4 * i + kRedShift<F> / 8]];
      g[i] = v[p[4 * i + kGreenShift<F> / 8]];
      b[i] = v[p[4 * i + kBlueShift<F> / 8]];
    }
  } else {
    for (; i < n; ++i) ReadRgbOf<F>(pixels + static_cast<int64_t>(i) * kBpp<F>, r[i], g[i], b[i]);
  }
}

template <Fmt F>
void WriteSpan(char* pixels, int n, const float* r, const float* g, const float* b) {
  int i = 0;
  if constexpr (F == kFmtArgb8 || F == kFmtBgra8) {
#if BRIVANA_SSE2
    // QuantizeChannel four pixels at a time: max puts 0 for a NaN as its test does, and the truncation is the same.
    const __m128 scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
    constexpr uint32_t keep = ~((0xFFu << kRedShift<F>) | (0xFFu << kGreenShift<F>) | (0xFFu << kBlueShift<F>));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(keep));
    for (; i + 4 <= n; i += 4) {
      const auto channel = [&](const float* c, int shift) {
        const __m128 x = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(c + i), scale), half), zero), scale);
        return _mm_sll_epi32(_mm_cvttps_epi32(x), _mm_cvtsi32_si128(shift));
      };
      __m128i* at = reinterpret_cast<__m128i*>(pixels + static_cast<int64_t>(i) * 4);
      const __m128i kept = _mm_and_si128(_mm_loadu_si128(at), alpha);
      const __m128i rgb =
          _mm_or_si128(_mm_or_si128(channel(r, kRedShift<F>), channel(g, kGreenShift<F>)), channel(b, kBlueShift<F>));
      _mm_storeu_si128(at, _mm_or_si128(kept, rgb));
    }
#endif
  }
  for (; i < n; ++i) WritePixelOf<F>(pixels + static_cast<int64_t>(i) * kBpp<F>, r[i], g[i], b[i]);
}

// Where the channels of each layout sit, for the grade that reads and writes host rows itself.
PixelLayout LayoutOf(Fmt fmt) {
  const bool bgra = fmt == kFmtBgra8 || fmt == kFmtBgra32f;
  const ChannelType type = fmt == kFmtArgb8 || fmt == kFmtBgra8 ? ChannelType::kByte
                           : fmt == kFmtArgb16                  ? ChannelType::kShort
                                                                : ChannelType::kFloat;
  return bgra ? PixelLayout{type, 2, 1, 0} : PixelLayout{type, 1, 2, 3};
}

}  // namespace

void FilterFrame(PF_LayerDef& frame, Fmt fmt, int width, int height, int look, float amount, FilterLanes lanes) {
  if (look < 1 || look > 10 || !(amount > 0) || width <= 0 || height <= 0) return;
  const PixelLayout layout = LayoutOf(fmt);
  WithFmt(fmt, [&](auto f) {
    constexpr Fmt F = decltype(f)::value;
    ParallelRows(height, [&](int y) {
      char* line = reinterpret_cast<char*>(frame.data) + static_cast<int64_t>(y) * frame.rowbytes;
      if (lanes == FilterLanes::kSixteen &&
          applyFilterPixels(look, amount, line, width, layout, kLargestRetouchedValue)) {
        return;
      }
      alignas(16) float r[kSpan], g[kSpan], b[kSpan];
      for (int x = 0; x < width; x += kSpan) {
        const int n = std::min(kSpan, width - x);
        char* pixels = line + static_cast<int64_t>(x) * kBpp<F>;
        ReadSpan<F>(pixels, n, r, g, b);
        if constexpr (F == kFmtArgb32f || F == kFmtBgra32f) {
          // A NaN, infinity or outsize value the host gave comes back as it was: grade the others only.
          alignas(16) float r0[kSpan], g0[kSpan], b0[kSpan];
          std::copy(r, r + n, r0);
          std::copy(g, g + n, g0);
          std::copy(b, b + n, b0);
          applyFilterRow(look, amount, r, g, b, n, lanes);
          for (int i = 0; i < n; ++i) {
            if (Retouchable(r0[i], g0[i], b0[i])) {
              WritePixelOf<F>(pixels + static_cast<int64_t>(i) * kBpp<F>, r[i], g[i], b[i]);
            }
          }
        } else {
          applyFilterRow(look, amount, r, g, b, n, lanes);
          WriteSpan<F>(pixels, n, r, g, b);
        }
      }
    });
  });
}

}  // namespace brivana
