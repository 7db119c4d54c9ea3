// Host frame buffers in the five pixel layouts the hosts hand to the effect, and the conversions between them and
// plain RGBA pictures that the tool and the tests work with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AE_Effect.h"
#include "AE_EffectPixelFormat.h"
#include "PrSDKPixelFormat.h"

namespace brivana::hostemu {

// After Effects keeps alpha first (8 bits, 16 bits with white 32768, 32-bit float); Premiere Pro keeps blue first
// (8 bits, 32-bit float).
enum class Layout { Argb8, Argb16, Argb32f, Bgra8, Bgra32f };

int BytesPerPixel(Layout layout);
const char* LayoutName(Layout layout);
// How the two format queries of the hosts name a layout: the world suite (After Effects) and the pixel format suite
// (Premiere Pro).
PF_PixelFormat WorldSuiteFormat(Layout layout);
PrPixelFormat PremiereFormat(Layout layout);

// One frame buffer: `world` views `bytes`. Rows may be padded, as hosts pad them. Not copyable, so `world` always
// points into its own buffer.
struct World {
  Layout layout = Layout::Argb8;
  std::vector<uint8_t> bytes;
  PF_EffectWorld world{};

  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
};

// A cleared (transparent black) world of w x h pixels with padding bytes after each row.
std::shared_ptr<World> NewWorld(Layout layout, int width, int height, int padding = 0);

// A copy of the world in the same layout.
std::shared_ptr<World> CopyWorld(const World& world);

// RGBA pictures, rows packed, 8 or 16 bits per channel (16 bits: 0..65535), to and from a world of the same size.
// Integer layouts round; float layouts take value / max and give back values clamped to 0..1 and rounded.
void PutRgba8(World& world, const uint8_t* rgba);
void PutRgba16(World& world, const uint16_t* rgba);
void GetRgba8(const World& world, uint8_t* rgba);
void GetRgba16(const World& world, uint16_t* rgba);

}  // namespace brivana::hostemu
