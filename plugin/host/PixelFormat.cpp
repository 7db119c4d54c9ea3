#include "plugin/host/PixelFormat.h"

#include <cstring>

namespace brivana {
namespace {

// Channel offsets (in channels, not bytes) of red, green and blue within one pixel.
struct Layout {
  int r, g, b;
};

Layout LayoutOf(Fmt fmt) {
  if (fmt == kFmtBgra8 || fmt == kFmtBgra32f) return {2, 1, 0};
  return {1, 2, 3};
}

// Host frames make no alignment promise for 16-bit and float channels, so they are copied rather than cast.
template <class T>
void Store(void* pixel, int channel, T v) {
  std::memcpy(static_cast<uint8_t*>(pixel) + channel * sizeof(T), &v, sizeof(T));
}

// Value times scale plus one half, clamped to 0..top, truncated. The clamp comes first so that NaN and huge values
// cannot reach an out-of-range integer conversion.
template <class T>
T Quantize(float v, float scale, float top) {
  float x = v * scale + 0.5f;
  if (!(x > 0.0f)) x = 0.0f;
  if (x > top) x = top;
  return static_cast<T>(x);
}

}  // namespace

int BytesPerPixel(Fmt fmt) {
  switch (fmt) {
    case kFmtArgb8: return 4;
    case kFmtArgb16: return 8;
    case kFmtArgb32f: return 16;
    case kFmtBgra8: return 4;
    default: return 16;
  }
}

void ReadRgb(const void* pixel, Fmt fmt, float& r, float& g, float& b) {
  switch (fmt) {
    case kFmtArgb8: return ReadRgbOf<kFmtArgb8>(pixel, r, g, b);
    case kFmtArgb16: return ReadRgbOf<kFmtArgb16>(pixel, r, g, b);
    case kFmtBgra8: return ReadRgbOf<kFmtBgra8>(pixel, r, g, b);
    case kFmtBgra32f: return ReadRgbOf<kFmtBgra32f>(pixel, r, g, b);
    default: return ReadRgbOf<kFmtArgb32f>(pixel, r, g, b);
  }
}

void WritePixel(void* pixel, Fmt fmt, float r, float g, float b) {
  const Layout l = LayoutOf(fmt);
  switch (fmt) {
    case kFmtArgb8:
    case kFmtBgra8: {
      auto* p = static_cast<uint8_t*>(pixel);
      p[l.r] = Quantize<uint8_t>(r, 255.0f, 255.0f);
      p[l.g] = Quantize<uint8_t>(g, 255.0f, 255.0f);
      p[l.b] = Quantize<uint8_t>(b, 255.0f, 255.0f);
      return;
    }
    case kFmtArgb16:
      Store<uint16_t>(pixel, l.r, Quantize<uint16_t>(r, 32768.0f, 32768.0f));
      Store<uint16_t>(pixel, l.g, Quantize<uint16_t>(g, 32768.0f, 32768.0f));
      Store<uint16_t>(pixel, l.b, Quantize<uint16_t>(b, 32768.0f, 32768.0f));
      return;
    default:
      Store<float>(pixel, l.r, r);
      Store<float>(pixel, l.g, g);
      Store<float>(pixel, l.b, b);
      return;
  }
}

}  // namespace brivana
