// Host frames for the tests: an 8-bit RGBA picture turned into any of the five host layouts, with padded rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "AE_Effect.h"
#include "plugin/host/PixelFormat.h"

namespace brivana::test {

inline std::vector<uint8_t> RandomRgba(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (auto& v : px) v = static_cast<uint8_t>(rng() & 255);
  return px;
}

// Holds the pixels and the PF_LayerDef that views them. Each row is padded, by 12 bytes unless asked otherwise, as
// hosts often do.
struct HostFrame {
  std::vector<uint8_t> bytes;
  PF_LayerDef layer{};

  HostFrame(const std::vector<uint8_t>& rgba, int w, int h, Fmt fmt, int padding = 12) {
    const int bpp = BytesPerPixel(fmt);
    const int rowbytes = w * bpp + padding;
    bytes.assign(static_cast<size_t>(rowbytes) * std::max(h, 1) + 16, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        uint8_t* q = &bytes[static_cast<size_t>(y) * rowbytes + static_cast<size_t>(x) * bpp];
        Put(q, fmt, p[0], p[1], p[2]);
      }
    layer.data = reinterpret_cast<PF_PixelPtr>(bytes.data());
    layer.rowbytes = rowbytes;
    layer.width = w;
    layer.height = h;
  }

  // The same colours in each layout: 8-bit as they are, 16-bit rounded up (so that reading them back and
  // truncating gives the 8-bit value again), floats as value / 255. Alpha is opaque.
  static void Put(uint8_t* q, Fmt fmt, int r, int g, int b) {
    switch (fmt) {
      case kFmtArgb8:
        q[0] = 255, q[1] = static_cast<uint8_t>(r), q[2] = static_cast<uint8_t>(g), q[3] = static_cast<uint8_t>(b);
        break;
      case kFmtBgra8:
        q[0] = static_cast<uint8_t>(b), q[1] = static_cast<uint8_t>(g), q[2] = static_cast<uint8_t>(r), q[3] = 255;
        break;
      case kFmtArgb16: {
        const uint16_t v[4] = {32768, Up16(r), Up16(g), Up16(b)};
        std::memcpy(q, v, sizeof v);
        break;
      }
      case kFmtArgb32f: {
        const float v[4] = {1.0f, r / 255.0f, g / 255.0f, b / 255.0f};
        std::memcpy(q, v, sizeof v);
        break;
      }
      default: {
        const float v[4] = {b / 255.0f, g / 255.0f, r / 255.0f, 1.0f};
        std::memcpy(q, v, sizeof v);
        break;
      }
    }
  }
  static uint16_t Up16(int v) { return static_cast<uint16_t>((v * 32768 + 254) / 255); }
};

}  // namespace brivana::test
