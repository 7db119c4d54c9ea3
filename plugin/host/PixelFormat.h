// The five pixel layouts host frames arrive in, and per-pixel reading and writing of their colour channels.
#pragma once

#include <cstdint>
#include <cstring>

namespace brivana {

// After Effects frames keep alpha first (ARGB); Premiere Pro frames keep blue first (BGRA).
enum Fmt : int32_t {
  kFmtArgb8 = 0,     // After Effects 8 bits per channel, white 255
  kFmtArgb16 = 1,    // After Effects 16 bits per channel, white 32768
  kFmtArgb32f = 2,   // After Effects 32-bit float, white 1.0
  kFmtBgra8 = 3,     // PrPixelFormat_BGRA_4444_8u
  kFmtBgra32f = 4,   // PrPixelFormat_BGRA_4444_32f
};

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

}  // namespace brivana
