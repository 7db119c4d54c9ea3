/*
 * Makes and moves the pixels of the frames the host passes around, in 8-bit, 16-bit and float ARGB
 * or BGRA. NewWorld lays out zeroed rows, and the other functions copy, crop, shrink, paste or
 * convert worlds, reaching pixels through PixelAt so that padded and bottom-up rows work alike.
 * Changing layout goes through a packed RGBA buffer of 8 or 16 bits, filled by one of the Get
 * functions and emptied by the matching Put. Beside that, a process-wide store under one mutex
 * keeps freed frame memory for the next request of the same size.
 */
#include "tools/hostemu/HostWorlds.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <type_traits>
#include <utility>

namespace brivana::hostemu {

namespace {

// Enough for the frames a video render holds at once (decoded ahead, kept for neighbours, rendering, waiting for
// the encoder) at 1920x1080 in 8 bits, and a few at larger sizes.
constexpr size_t kFrameMemoryKept = static_cast<size_t>(512) << 20;

struct KeptFrames {
  std::mutex lock;
  std::deque<std::pair<void*, size_t>> blocks;  // oldest first
  // The sum of the sizes in blocks. Every change to blocks must change it under the same lock,
  // because the eviction loop relies on it to know the deque is not empty.
  size_t bytes = 0;
  bool keep = true;
};

KeptFrames& Kept() {
  static KeptFrames* kept = new KeptFrames;  // never destroyed: frames may be freed during the process's exit
  return *kept;
}

// The 8-bit layouts from and to 8-bit pictures move bytes only; the general path converts channel by channel.
bool Bytes8(Layout layout) { return layout == Layout::Argb8 || layout == Layout::Bgra8; }

uint8_t* Pixel(World& w, int x, int y) { return PixelAt(w, x, y); }
const uint8_t* Pixel(const World& w, int x, int y) { return PixelAt(w, x, y); }

// Channel positions in memory of red, green, blue and alpha.
void Order(Layout layout, int (&pos)[4]) {
  // Positions count channels, not bytes, so callers with wider channels multiply by the channel
  // size. Red of a float BGRA pixel is at position 2 and therefore starts at byte 8.
  if (layout == Layout::Bgra8 || layout == Layout::Bgra32f) {
    pos[0] = 2, pos[1] = 1, pos[2] = 0, pos[3] = 3;
  } else {
    pos[0] = 1, pos[1] = 2, pos[2] = 3, pos[3] = 0;
  }
}

// Stores channel values given on a 0..max scale.
void Put(World& w, int x, int y, const uint32_t (&rgba)[4], uint32_t max) {
  int pos[4];
  Order(w.layout, pos);
  uint8_t* p = Pixel(w, x, y);
  for (int c = 0; c < 4; ++c) {
    switch (w.layout) {
      case Layout::Argb8:
      case Layout::Bgra8:
        // Adding half of max rounds to nearest. 32768 on the 65535 scale gives (32768 * 255 +
        // 32767) / 65535 = 128.
        p[pos[c]] = static_cast<uint8_t>((rgba[c] * 255u + max / 2) / max);
        break;
      case Layout::Argb16: {
        // Full scale of the 16-bit layout is 32768 here, not 65535. 128 on the 255 scale becomes
        // 16448.
        const uint16_t v = static_cast<uint16_t>((static_cast<uint64_t>(rgba[c]) * 32768u + max / 2) / max);
        std::memcpy(p + 2 * pos[c], &v, 2);
        break;
      }
      default: {
        const float v = static_cast<float>(rgba[c]) / static_cast<float>(max);
        std::memcpy(p + 4 * pos[c], &v, 4);
        break;
      }
    }
  }
}

// Reads channel values on a 0..max scale, clamped.
void Get(const World& w, int x, int y, uint32_t (&rgba)[4], uint32_t max) {
  int pos[4];
  Order(w.layout, pos);
  const uint8_t* p = Pixel(w, x, y);
  for (int c = 0; c < 4; ++c) {
    switch (w.layout) {
      case Layout::Argb8:
      case Layout::Bgra8:
        // With max 255 the byte comes back unchanged, and with max 65535 it is multiplied by
        // exactly 257, so 128 reads as 32896.
        rgba[c] = (static_cast<uint32_t>(p[pos[c]]) * max + 127u) / 255u;
        break;
      case Layout::Argb16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * pos[c], 2);
        // A 16-bit channel can hold values above 32768, and the minimum keeps those at max. 16384
        // with max 255 gives (16384 * 255 + 16384) / 32768 = 128.
        rgba[c] = static_cast<uint32_t>(std::min<uint64_t>(max, (static_cast<uint64_t>(v) * max + 16384u) / 32768u));
        break;
      }
      default: {
        float v;
        std::memcpy(&v, p + 4 * pos[c], 4);
        v = v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // also NaN to 0
        rgba[c] = static_cast<uint32_t>(v * static_cast<float>(max) + 0.5f);
        break;
      }
    }
  }
}

}  // namespace

// Looks for a kept block of exactly the requested size, the most recently freed first, and
// allocates only when there is none. A reused block still holds the bytes of its last use.
void* TakeFrameMemory(size_t bytes) {
  KeptFrames& kept = Kept();
  {
    std::lock_guard<std::mutex> held(kept.lock);
    for (auto it = kept.blocks.rbegin(); it != kept.blocks.rend(); ++it) {
      if (it->second != bytes) continue;
      void* memory = it->first;
      // The base of a reverse iterator points one element further on, so the iterator is advanced
      // first to erase the block just found and not its neighbour.
      kept.blocks.erase(std::next(it).base());
      kept.bytes -= bytes;
      return memory;
    }
  }
  // Reached with the lock released, so a slow allocation does not hold up other threads taking or
  // returning frames.
  return platform::AllocateGuarded(bytes);
}

// bytes must be the size the block was taken with, since it is later matched and freed by that
// number. A block larger than the whole budget, or one returned while keeping is off, is freed at
// once.
void GiveBackFrameMemory(void* memory, size_t bytes) {
  if (!memory) return;
  std::vector<std::pair<void*, size_t>> freed;
  KeptFrames& kept = Kept();
  {
    std::lock_guard<std::mutex> held(kept.lock);
    if (kept.keep && bytes <= kFrameMemoryKept) {
      kept.blocks.emplace_back(memory, bytes);
      kept.bytes += bytes;
    } else {
      freed.emplace_back(memory, bytes);
    }
    // Drops the oldest blocks until the budget holds. With blocks of 8,294,400 bytes (1920x1080 in
    // 8 bits) 64 fit into 536,870,912 bytes, and the 65th pushes out the first. The block just
    // added is never dropped, as it fits the budget alone.
    while (kept.bytes > kFrameMemoryKept) {
      freed.push_back(kept.blocks.front());
      kept.bytes -= kept.blocks.front().second;
      kept.blocks.pop_front();
    }
  }
  for (const auto& [block, size] : freed) platform::FreeGuarded(block, size);
}

// Turning keeping off also frees what is stored now, while blocks still in use are freed when they
// are given back. The flag and the list change under one lock, so no block can be stored in
// between and stay behind.
void KeepFreedFrames(bool keep) {
  std::deque<std::pair<void*, size_t>> freed;
  KeptFrames& kept = Kept();
  {
    std::lock_guard<std::mutex> held(kept.lock);
    kept.keep = keep;
    if (!keep) {
      freed.swap(kept.blocks);
      kept.bytes = 0;
    }
  }
  for (const auto& [block, size] : freed) platform::FreeGuarded(block, size);
}

// rowbytes is negative for bottom-up worlds, so the offset is computed in signed arithmetic and a
// larger y then moves back in memory. Nothing checks the range: x and y must lie inside a world
// that has pixels.
uint8_t* PixelAt(World& world, int x, int y) {
  return reinterpret_cast<uint8_t*>(world.world.data) + static_cast<ptrdiff_t>(y) * world.world.rowbytes +
         static_cast<ptrdiff_t>(x) * BytesPerPixel(world.layout);
}

const uint8_t* PixelAt(const World& world, int x, int y) {
  return reinterpret_cast<const uint8_t*>(world.world.data) + static_cast<ptrdiff_t>(y) * world.world.rowbytes +
         static_cast<ptrdiff_t>(x) * BytesPerPixel(world.layout);
}

int BytesPerPixel(Layout layout) {
  switch (layout) {
    case Layout::Argb8:
    case Layout::Bgra8:
      return 4;
    case Layout::Argb16:
      return 8;
    // Whatever is not named above counts as four 32-bit floats, as it does in Put, Get and
    // DownsampleWorld. A new integer layout needs its own case in each of them.
    default:
      return 16;
  }
}

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::Argb8:
      return "After Effects 8-bit ARGB";
    case Layout::Argb16:
      return "After Effects 16-bit ARGB";
    case Layout::Argb32f:
      return "After Effects 32-bit float ARGB";
    case Layout::Bgra8:
      return "Premiere Pro 8-bit BGRA";
    default:
      return "Premiere Pro 32-bit float BGRA";
  }
}

PF_PixelFormat WorldSuiteFormat(Layout layout) {
  switch (layout) {
    case Layout::Argb8:
      return PF_PixelFormat_ARGB32;
    case Layout::Argb16:
      return PF_PixelFormat_ARGB64;
    case Layout::Argb32f:
      return PF_PixelFormat_ARGB128;
    case Layout::Bgra8:
      return PF_PixelFormat_BGRA32;
    default:
      return PF_PixelFormat_INVALID;  // the world suite has no name for float BGRA
  }
}

PrPixelFormat PremiereFormat(Layout layout) {
  switch (layout) {
    case Layout::Argb8:
      return PrPixelFormat_ARGB_4444_8u;
    case Layout::Argb16:
      return PrPixelFormat_ARGB_4444_16u;
    case Layout::Argb32f:
      return PrPixelFormat_ARGB_4444_32f;
    case Layout::Bgra8:
      return PrPixelFormat_BGRA_4444_8u;
    default:
      return PrPixelFormat_BGRA_4444_32f;
  }
}

// Negative sizes count as 0, and padding is rounded up to a multiple of 4 and added to each row.
// An 8-bit world 3 pixels wide with padding 5 has rows of 12 + 8 = 20 bytes.
std::shared_ptr<World> NewWorld(Layout layout, int width, int height, int padding, bool bottomUp) {
  auto w = std::make_shared<World>();
  w->layout = layout;
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Rows start on 4-byte boundaries, so float and 16-bit channels stay aligned.
  const int rowbytes = width * BytesPerPixel(layout) + (std::max(padding, 0) + 3) / 4 * 4;
  w->bytes.assign(static_cast<size_t>(rowbytes) * height, 0);
  uint8_t* first = w->bytes.data();
  // data addresses the top row of the picture, which a bottom-up world stores last. With 4 rows of
  // 20 bytes it points 60 bytes in and rowbytes is -20.
  if (bottomUp && height > 0) first += static_cast<size_t>(rowbytes) * (height - 1);
  w->world.data = reinterpret_cast<PF_PixelPtr>(first);
  w->world.rowbytes = bottomUp ? -rowbytes : rowbytes;
  w->world.width = width;
  w->world.height = height;
  w->world.extent_hint = {0, 0, width, height};
  w->world.pix_aspect_ratio = {1, 1};
  return w;
}

std::shared_ptr<World> CopyWorld(const World& world) {
  // A part borrows its pixels and has no bytes of its own, so the visible rectangle is copied into
  // a new world instead of the buffer.
  if (world.partOf) return ConvertWorld(world, world.layout, {});
  auto w = std::make_shared<World>();
  w->layout = world.layout;
  w->bytes = world.bytes;
  w->world = world.world;
  // The copied header still points into the source's buffer. Applying the same offset to the new
  // buffer keeps bottom-up worlds pointing at their top row.
  w->world.data = world.world.data
                      ? reinterpret_cast<PF_PixelPtr>(
                            w->bytes.data() + (reinterpret_cast<const uint8_t*>(world.world.data) - world.bytes.data()))
                      : nullptr;
  return w;
}

// Copies the top left area both worlds share, and nothing when the layouts differ or one has no
// pixels. It goes row by row because the two may differ in row length and direction.
void CopyPixels(const World& from, World& to) {
  if (!from.world.data || !to.world.data || from.layout != to.layout) return;
  const int w = std::min(from.world.width, to.world.width), h = std::min(from.world.height, to.world.height);
  for (int y = 0; y < h; ++y)
    std::memcpy(PixelAt(to, 0, y), PixelAt(from, 0, y), static_cast<size_t>(w) * BytesPerPixel(to.layout));
}

// A view without a copy: it keeps the rowbytes of the whole world, and partOf keeps the pixels
// alive as long as the view exists. Writing through the view changes the source. The rectangle
// must lie inside a world with pixels, as it is not checked.
std::shared_ptr<World> PartOfWorld(const std::shared_ptr<const World>& world, int x, int y, int w, int h) {
  auto part = std::make_shared<World>();
  part->layout = world->layout;
  part->partOf = world;
  part->world = world->world;
  part->world.data = reinterpret_cast<PF_PixelPtr>(const_cast<uint8_t*>(PixelAt(*world, x, y)));
  part->world.width = w;
  part->world.height = h;
  part->world.extent_hint = {0, 0, w, h};
  return part;
}

namespace {

// The mean of each of the four channels of a block of pixels, channel values of type T, rounded for integers.
template <class T>
void MeanOfBlock(const World& from, int x0, int y0, int x1, int y1, uint8_t* out) {
  double sum[4] = {0, 0, 0, 0};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = PixelAt(from, x, y);
      for (int c = 0; c < 4; ++c) {
        T v;
        std::memcpy(&v, p + c * sizeof(T), sizeof(T));
        sum[c] += static_cast<double>(v);
      }
    }
  // The block must hold at least one pixel, or this divides by zero.
  const double n = static_cast<double>(x1 - x0) * (y1 - y0);
  for (int c = 0; c < 4; ++c) {
    // Each channel is averaged on its own, without weighting colour by alpha. Bytes 10, 11, 11 and
    // 11 give 10.75, stored as 11.
    const double mean = sum[c] / n;
    const T v = std::is_floating_point<T>::value ? static_cast<T>(mean) : static_cast<T>(mean + 0.5);
    std::memcpy(out + c * sizeof(T), &v, sizeof(T));
  }
}

}  // namespace

// Sizes round up so that no edge pixel is lost: a width of 5 at factor 2 gives 3 columns, the last
// averaging only source column 4. Factors below 1 count as 1, and a world without pixels stays
// without them at the reduced size.
std::shared_ptr<World> DownsampleWorld(const World& world, int nx, int ny) {
  nx = std::max(nx, 1);
  ny = std::max(ny, 1);
  const int w = (world.world.width + nx - 1) / nx, h = (world.world.height + ny - 1) / ny;
  if (!world.world.data) {
    auto empty = std::make_shared<World>();
    empty->layout = world.layout;
    empty->world.width = w;
    empty->world.height = h;
    return empty;
  }
  auto out = NewWorld(world.layout, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = x * nx, y0 = y * ny;
      const int x1 = std::min(x0 + nx, world.world.width), y1 = std::min(y0 + ny, world.world.height);
      uint8_t* p = PixelAt(*out, x, y);
      switch (world.layout) {
        case Layout::Argb8:
        case Layout::Bgra8:
          MeanOfBlock<uint8_t>(world, x0, y0, x1, y1, p);
          break;
        case Layout::Argb16:
          MeanOfBlock<uint16_t>(world, x0, y0, x1, y1, p);
          break;
        default:
          MeanOfBlock<float>(world, x0, y0, x1, y1, p);
          break;
      }
    }
  return out;
}

// x and y place the top left of from inside to and may be negative; what falls outside is cut off.
// Pasting 10 columns at x = -3 into a world 8 wide writes columns 0 to 6 from source columns 3 to
// 9.
void PasteWorld(const World& from, World& to, int x, int y) {
  if (!from.world.data || !to.world.data || from.layout != to.layout) return;
  const int x0 = std::max(0, x), x1 = std::min(to.world.width, x + from.world.width);
  // Without this, a negative width would turn into a huge byte count in the unsigned size below.
  if (x0 >= x1) return;
  const size_t bytes = static_cast<size_t>(x1 - x0) * BytesPerPixel(to.layout);
  for (int ty = std::max(0, y); ty < std::min(to.world.height, y + from.world.height); ++ty)
    std::memcpy(PixelAt(to, x0, ty), PixelAt(from, x0 - x, ty - y), bytes);
}

// The same layout copies bytes, so float values outside 0 to 1 survive; a change of layout clamps
// them. A frame without pixels keeps its size and stays without pixels, so callers can still tell
// it apart from a black one.
std::shared_ptr<World> ConvertWorld(const World& world, Layout layout, RowShape shape) {
  const int width = world.world.width, height = world.world.height;
  if (!world.world.data) {
    auto empty = std::make_shared<World>();
    empty->layout = layout;
    empty->world.width = width;
    empty->world.height = height;
    return empty;
  }
  auto out = NewWorld(layout, width, height, shape);
  if (layout == world.layout) {
    CopyPixels(world, *out);
  } else if (Bytes8(layout)) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    GetRgba8(world, rgba.data());
    PutRgba8(*out, rgba.data());
  } else {
    // The 16-bit buffer holds more steps than an 8-bit one would, so converting between the deeper
    // layouts keeps finer gradations.
    std::vector<uint16_t> rgba(static_cast<size_t>(width) * height * 4);
    GetRgba16(world, rgba.data());
    PutRgba16(*out, rgba.data());
  }
  return out;
}

// rgba is packed red, green, blue, alpha from the top row down, without padding, and must hold
// width * height * 4 values. The other Put and Get functions use the same order.
void PutRgba8(World& world, const uint8_t* rgba) {
  if (Bytes8(world.layout)) {
    int pos[4];
    Order(world.layout, pos);
    for (int y = 0; y < world.world.height; ++y) {
      const uint8_t* s = rgba + static_cast<size_t>(y) * world.world.width * 4;
      // Starts again from PixelAt in each row, because the padding and direction of the world's
      // rows do not match the packed buffer.
      uint8_t* d = Pixel(world, 0, y);
      for (int x = 0; x < world.world.width; ++x, s += 4, d += 4) {
        d[pos[0]] = s[0], d[pos[1]] = s[1], d[pos[2]] = s[2], d[pos[3]] = s[3];
      }
    }
    return;
  }
  for (int y = 0; y < world.world.height; ++y)
    for (int x = 0; x < world.world.width; ++x) {
      const uint8_t* s = rgba + (static_cast<size_t>(y) * world.world.width + x) * 4;
      Put(world, x, y, {s[0], s[1], s[2], s[3]}, 255);
    }
}

void PutRgba16(World& world, const uint16_t* rgba) {
  for (int y = 0; y < world.world.height; ++y)
    for (int x = 0; x < world.world.width; ++x) {
      const uint16_t* s = rgba + (static_cast<size_t>(y) * world.world.width + x) * 4;
      Put(world, x, y, {s[0], s[1], s[2], s[3]}, 65535);
    }
}

void GetRgba8(const World& world, uint8_t* rgba) {
  if (Bytes8(world.layout)) {
    int pos[4];
    Order(world.layout, pos);
    for (int y = 0; y < world.world.height; ++y) {
      const uint8_t* s = Pixel(world, 0, y);
      uint8_t* d = rgba + static_cast<size_t>(y) * world.world.width * 4;
      for (int x = 0; x < world.world.width; ++x, s += 4, d += 4) {
        d[0] = s[pos[0]], d[1] = s[pos[1]], d[2] = s[pos[2]], d[3] = s[pos[3]];
      }
    }
    return;
  }
  for (int y = 0; y < world.world.height; ++y)
    for (int x = 0; x < world.world.width; ++x) {
      uint32_t v[4];
      Get(world, x, y, v, 255);
      uint8_t* d = rgba + (static_cast<size_t>(y) * world.world.width + x) * 4;
      // Get never returns more than the given max, so narrowing to a byte loses nothing.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(v[c]);
    }
}

// The full scale is 65535 whatever the layout, so 32768 in a 16-bit world and 1.0 in a float world
// both read as 65535.
void GetRgba16(const World& world, uint16_t* rgba) {
  for (int y = 0; y < world.world.height; ++y)
    for (int x = 0; x < world.world.width; ++x) {
      uint32_t v[4];
      Get(world, x, y, v, 65535);
      uint16_t* d = rgba + (static_cast<size_t>(y) * world.world.width + x) * 4;
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint16_t>(v[c]);
    }
}

}  // namespace brivana::hostemu
