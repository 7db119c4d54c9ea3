#include "plugin/host/DrawDigit.h"

#include <algorithm>
#include <cstdint>

#include "plugin/services/Parallel.h"

namespace brivana {

namespace {

// Bit n lights segment n: top, upper right, lower right, bottom, lower left, upper left, middle.
constexpr int kDigitSegments[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};

struct Segment {
  int64_t x, y, w, h;
};

}  // namespace

void DrawDigit(PF_LayerDef& dst, Fmt fmt, int n, int x, int y, int S, float r, float g, float b) {
  if (!dst.data || S <= 0) return;
  const int mask = kDigitSegments[((n % 10) + 10) % 10];
  // 64-bit corners: a face far outside the frame must not overflow them.
  const int64_t W = S / 2;
  const int64_t T = S / 8 < 3 ? 2 : S / 8;
  const Segment segments[7] = {{0, 0, W, T}, {W - T, 0, T, W}, {W - T, W, T, W},    {0, S - T, W, T},
                               {0, W, T, W}, {0, 0, T, W},     {0, W - T / 2, W, T}};
  const int bpp = BytesPerPixel(fmt);
  for (int s = 0; s < 7; ++s) {
    if (!(mask >> s & 1)) continue;
    const Segment& seg = segments[s];
    const int64_t y0 = std::max<int64_t>(0, y + seg.y), y1 = std::min<int64_t>(dst.height, y + seg.y + seg.h);
    const int64_t x0 = std::max<int64_t>(0, x + seg.x), x1 = std::min<int64_t>(dst.width, x + seg.x + seg.w);
    if (y0 >= y1 || x0 >= x1) continue;
    ParallelRows(static_cast<int>(y1 - y0), [&](int row) {
      char* line = reinterpret_cast<char*>(dst.data) + (y0 + row) * static_cast<int64_t>(dst.rowbytes);
      for (int64_t px = x0; px < x1; ++px) WritePixel(line + px * bpp, fmt, r, g, b);
    });
  }
}

}  // namespace brivana
