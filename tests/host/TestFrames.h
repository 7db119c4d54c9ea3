// Host frames for the host shell tests: any of the five layouts, rows padded as hosts pad them, filled from 8-bit
// RGB values or from floats, read back per pixel.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "AE_Effect.h"
#include "plugin/host/PixelFormat.h"

namespace brivana::test {

struct Frame {
  Fmt fmt = kFmtArgb8;
  std::vector<uint8_t> bytes;
  PF_LayerDef layer{};

  Frame(int w, int h, Fmt f, int padding = 24) : fmt(f) {
    const int rowbytes = w * BytesPerPixel(f) + padding;
    // Padding and alpha get a pattern of their own, so a write that strays there shows.
    bytes.assign(static_cast<size_t>(rowbytes) * h, 0xA5);
    layer.data = reinterpret_cast<PF_PixelPtr>(bytes.data());
    layer.rowbytes = rowbytes;
    layer.width = w;
    layer.height = h;
  }
  Frame(const Frame& other) : fmt(other.fmt), bytes(other.bytes), layer(other.layer) {
    layer.data = reinterpret_cast<PF_PixelPtr>(bytes.data());
  }
  Frame& operator=(const Frame&) = delete;

  uint8_t* At(int x, int y) {
    return &bytes[static_cast<size_t>(y) * layer.rowbytes + static_cast<size_t>(x) * BytesPerPixel(fmt)];
  }
  const uint8_t* At(int x, int y) const {
    return &bytes[static_cast<size_t>(y) * layer.rowbytes + static_cast<size_t>(x) * BytesPerPixel(fmt)];
  }
  void Set(int x, int y, float r, float g, float b) { WritePixel(At(x, y), fmt, r, g, b); }
  void Get(int x, int y, float& r, float& g, float& b) const { ReadRgb(At(x, y), fmt, r, g, b); }
  bool SamePixel(const Frame& other, int x, int y) const {
    return std::memcmp(At(x, y), other.At(x, y), static_cast<size_t>(BytesPerPixel(fmt))) == 0;
  }
};

// Random colours in 1/255 steps, so every layout holds the same picture.
inline void FillRandom(Frame& f, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < f.layer.height; ++y)
    for (int x = 0; x < f.layer.width; ++x)
      f.Set(x, y, static_cast<float>(rng() % 256) / 255, static_cast<float>(rng() % 256) / 255,
            static_cast<float>(rng() % 256) / 255);
}

inline const Fmt kAllFmts[] = {kFmtArgb8, kFmtArgb16, kFmtArgb32f, kFmtBgra8, kFmtBgra32f};

}  // namespace brivana::test
