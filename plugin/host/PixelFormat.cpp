#include "plugin/host/PixelFormat.h"

#include <cstring>

namespace brivana {

int BytesPerPixel(Fmt fmt) {
  switch (fmt) {
    case kFmtArgb8:
      return 4;
    case kFmtArgb16:
      return 8;
    case kFmtArgb32f:
      return 16;
    case kFmtBgra8:
      return 4;
    default:
      return 16;
  }
}

void ReadRgb(const void* pixel, Fmt fmt, float& r, float& g, float& b) {
  WithFmt(fmt, [&](auto f) { ReadRgbOf<decltype(f)::value>(pixel, r, g, b); });
}

void WritePixel(void* pixel, Fmt fmt, float r, float g, float b) {
  WithFmt(fmt, [&](auto f) { WritePixelOf<decltype(f)::value>(pixel, r, g, b); });
}

}  // namespace brivana
