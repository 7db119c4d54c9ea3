// The five pixel layouts host frames arrive in, and per-pixel reading and writing of their colour channels.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace brivana {

// After Effects frames keep alpha first (ARGB); Premiere Pro frames keep blue first (BGRA).
enum Fmt : int32_t {
  kFmtArgb8 = 0,    // After Effects 8 bits per channel, white 255
  kFmtArgb16 = 1,   // After Effects 16 bits per channel, white 32768
  kFmtArgb32f = 2,  // After Effects 32-bit float, white 1.0
  kFmtBgra8 = 3,    // PrPixelFormat_BGRA_4444_8u
  kFmtBgra32f = 4,  // PrPixelFormat_BGRA_4444_32f
};

// Float frames may carry NaN, infinities and values no picture holds (3e38 from a broken effect upstream), on
// which the retouch's sums and products would overflow. Such a pixel stays the host's: it comes back as it was, and
// the retouch and the filter work around it. The bound is far above any light level a float picture carries.
constexpr float kLargestRetouchedValue = 1.0e6f;
inline bool Retouchable(float r, float g, float b) {
  // Written so that NaN fails every comparison and so the test.
  return r >= -kLargestRetouchedValue && r <= kLargestRetouchedValue && g >= -kLargestRetouchedValue &&
         g <= kLargestRetouchedValue && b >= -kLargestRetouchedValue && b <= kLargestRetouchedValue;
}

// 4, 8, 16, 4 for the first four layouts and 16 for any other value.
int BytesPerPixel(Fmt fmt);

// Red, green and blue of one pixel on a scale where 1.0 is white (floats as stored, so possibly above 1).
void ReadRgb(const void* pixel, Fmt fmt, float& r, float& g, float& b);

// Stores red, green and blue (1.0 = white) and leaves alpha alone. Integer layouts round and clamp to their range;
// float layouts store the values as they are.
void WritePixel(void* pixel, Fmt fmt, float r, float g, float b);

// ReadRgb for a layout known at compile time, for loops over whole frames (ReadRgb dispatches to it). Any value
// other than the five reads as 32-bit float ARGB.
template <Fmt F>
inline void ReadRgbOf(const void* pixel, float& r, float& g, float& b) {
  constexpr bool bgra = F == kFmtBgra8 || F == kFmtBgra32f;
  constexpr int ri = bgra ? 2 : 1, gi = bgra ? 1 : 2, bi = bgra ? 0 : 3;
  if constexpr (F == kFmtArgb8 || F == kFmtBgra8) {
    const auto* p = static_cast<const uint8_t*>(pixel);
    r = p[ri] / 255.0f;
    g = p[gi] / 255.0f;
    b = p[bi] / 255.0f;
  } else if constexpr (F == kFmtArgb16) {
    // Host frames make no alignment promise for wider channels, so they are copied rather than cast.
    uint16_t v[4];
    std::memcpy(v, pixel, sizeof v);
    constexpr float k = 1.0f / 32768.0f;
    r = v[ri] * k;
    g = v[gi] * k;
    b = v[bi] * k;
  } else {
    float v[4];
    std::memcpy(v, pixel, sizeof v);
    r = v[ri];
    g = v[gi];
    b = v[bi];
  }
}

// Value times scale plus one half, clamped to 0..top, truncated. The clamp comes first so that NaN and huge values
// cannot reach an out-of-range integer conversion.
template <class T>
inline T QuantizeChannel(float v, float scale, float top) {
  float x = v * scale + 0.5f;
  if (!(x > 0.0f)) x = 0.0f;
  if (x > top) x = top;
  return static_cast<T>(x);
}

// WritePixel for a layout known at compile time (WritePixel dispatches to it). Any value other than the five
// writes as 32-bit float ARGB.
template <Fmt F>
inline void WritePixelOf(void* pixel, float r, float g, float b) {
  constexpr bool bgra = F == kFmtBgra8 || F == kFmtBgra32f;
  constexpr int ri = bgra ? 2 : 1, gi = bgra ? 1 : 2, bi = bgra ? 0 : 3;
  if constexpr (F == kFmtArgb8 || F == kFmtBgra8) {
    auto* p = static_cast<uint8_t*>(pixel);
    p[ri] = QuantizeChannel<uint8_t>(r, 255.0f, 255.0f);
    p[gi] = QuantizeChannel<uint8_t>(g, 255.0f, 255.0f);
    p[bi] = QuantizeChannel<uint8_t>(b, 255.0f, 255.0f);
  } else if constexpr (F == kFmtArgb16) {
    // Host frames make no alignment promise for wider channels, so they are copied rather than cast.
    const uint16_t v[3] = {QuantizeChannel<uint16_t>(r, 32768.0f, 32768.0f),
                           QuantizeChannel<uint16_t>(g, 32768.0f, 32768.0f),
                           QuantizeChannel<uint16_t>(b, 32768.0f, 32768.0f)};
    auto* p = static_cast<uint8_t*>(pixel);
    std::memcpy(p + 2 * ri, &v[0], 2);
    std::memcpy(p + 2 * gi, &v[1], 2);
    std::memcpy(p + 2 * bi, &v[2], 2);
  } else {
    auto* p = static_cast<uint8_t*>(pixel);
    std::memcpy(p + 4 * ri, &r, 4);
    std::memcpy(p + 4 * gi, &g, 4);
    std::memcpy(p + 4 * bi, &b, 4);
  }
}

// Calls f with the layout as a compile-time constant (std::integral_constant), for loops over many pixels.
template <class F>
inline decltype(auto) WithFmt(Fmt fmt, F&& f) {
  switch (fmt) {
    case kFmtArgb8:
      return f(std::integral_constant<Fmt, kFmtArgb8>{});
    case kFmtArgb16:
      return f(std::integral_constant<Fmt, kFmtArgb16>{});
    case kFmtBgra8:
      return f(std::integral_constant<Fmt, kFmtBgra8>{});
    case kFmtBgra32f:
      return f(std::integral_constant<Fmt, kFmtBgra32f>{});
    default:
      return f(std::integral_constant<Fmt, kFmtArgb32f>{});
  }
}

}  // namespace brivana
