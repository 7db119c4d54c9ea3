// Host frame buffers in the five pixel layouts the hosts hand to the effect, and the conversions between them and
// plain RGBA pictures that the tool and the tests work with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "AE_Effect.h"
#include "AE_EffectPixelFormat.h"
#include "PrSDKPixelFormat.h"
#include "plugin/platform/Platform.h"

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

// Memory for a frame of `bytes` bytes that ends at a page nothing may touch. Freed frames are kept (up to a bound)
// and handed out again for frames of the same size: frames come and go at the video's rate, and fresh memory costs
// a page fault at the first touch of each of its pages, which in a virtual machine costs more than the effect's own
// work on the frame. Null when there is no memory. Safe to call from any thread.
void* TakeFrameMemory(size_t bytes);
void GiveBackFrameMemory(void* memory, size_t bytes);
// Whether freed frames are kept (the default); off, every frame is mapped afresh and those kept are freed, as
// brivana bench measures the difference.
void KeepFreedFrames(bool keep);

// Frame memory that ends at a page nothing may touch: an effect that reads or writes past a frame's last byte
// faults there, in every build, instead of quietly reading what lies beyond.
template <class T>
struct GuardedAllocator {
  using value_type = T;
  GuardedAllocator() = default;
  template <class U>
  GuardedAllocator(const GuardedAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = TakeFrameMemory(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { GiveBackFrameMemory(p, n * sizeof(T)); }
};
template <class T, class U>
bool operator==(const GuardedAllocator<T>&, const GuardedAllocator<U>&) {
  return true;
}
template <class T, class U>
bool operator!=(const GuardedAllocator<T>&, const GuardedAllocator<U>&) {
  return false;
}

using FrameBytes = std::vector<uint8_t, GuardedAllocator<uint8_t>>;

// How a host lays the rows of a frame out: bytes of padding after each row, and bottom-up frames, whose rows lie
// in memory from the last to the first, so that `data` points at the first row near the end of the buffer and
// rowbytes is negative.
struct RowShape {
  int padding = 0;
  bool bottomUp = false;
};

// One frame buffer: `world` views `bytes`, whose last byte is the last byte of the frame in memory (the end of the
// last row, padding included), right before a guard page. Not copyable, so `world` always points into its own
// buffer.
struct World {
  Layout layout = Layout::Argb8;
  FrameBytes bytes;
  PF_EffectWorld world{};
  // For a part of another world (After Effects hands subregions of larger buffers): the world whose bytes `world`
  // points into, kept alive while this one is; `bytes` is then empty.
  std::shared_ptr<const World> partOf;

  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
};

// A cleared (transparent black) world of w x h pixels with padding bytes after each row (rounded up to whole
// 4-byte words, so float and 16-bit channels stay aligned), bottom-up when asked.
std::shared_ptr<World> NewWorld(Layout layout, int width, int height, int padding = 0, bool bottomUp = false);
inline std::shared_ptr<World> NewWorld(Layout layout, int width, int height, RowShape shape) {
  return NewWorld(layout, width, height, shape.padding, shape.bottomUp);
}

// A copy of the world in the same layout and row shape.
std::shared_ptr<World> CopyWorld(const World& world);

// The world's picture in another layout and row shape: channel values copied as they are within a layout (NaN
// and all), converted through 8-bit RGBA to an 8-bit layout and through 16-bit RGBA otherwise. A world without
// pixels gives a world of the same size without pixels.
std::shared_ptr<World> ConvertWorld(const World& world, Layout layout, RowShape shape);

// Copies the pixels of `from` into `to`, both of one layout and size, row by row whatever their row shapes.
void CopyPixels(const World& from, World& to);

// The w x h pixels of a world from pixel (x, y) on, as a world that shares its bytes (same row bytes); the part must
// lie inside the world.
std::shared_ptr<World> PartOfWorld(const std::shared_ptr<const World>& world, int x, int y, int w, int h);

// The world at 1/nx of its width and 1/ny of its height (sizes rounded up), as After Effects renders a preview at
// lower resolution: every pixel the mean of the nx x ny block it stands for (of the pixels the world has at the
// right and bottom edges), channel by channel in the world's own layout, integers rounded. Packed rows.
std::shared_ptr<World> DownsampleWorld(const World& world, int nx, int ny);

// Copies the pixels of `from` (same layout) into `to` with from's top left at pixel (x, y) of `to`, clipped to `to`.
void PasteWorld(const World& from, World& to, int x, int y);

// Start of pixel (x, y) of a world, for any row order.
uint8_t* PixelAt(World& world, int x, int y);
const uint8_t* PixelAt(const World& world, int x, int y);

// RGBA pictures, rows packed, 8 or 16 bits per channel (16 bits: 0..65535), to and from a world of the same size.
// Integer layouts round; float layouts take value / max and give back values clamped to 0..1 and rounded.
void PutRgba8(World& world, const uint8_t* rgba);
void PutRgba16(World& world, const uint16_t* rgba);
void GetRgba8(const World& world, uint8_t* rgba);
void GetRgba16(const World& world, uint16_t* rgba);

}  // namespace brivana::hostemu
