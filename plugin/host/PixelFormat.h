// The five pixel layouts host frames arrive in, and per-pixel reading and writing of their colour channels.
#pragma once

#include <cstdint>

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

}  // namespace brivana
