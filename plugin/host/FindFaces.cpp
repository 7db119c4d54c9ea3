#include "plugin/host/FindFaces.h"

#include <algorithm>
#include <cstring>

#include "plugin/faces/FaceFinding.h"
#include "plugin/services/Parallel.h"

namespace brivana {
namespace {

constexpr int kMinFrameSide = 64;
constexpr float kMaxImageWidth = 1280.0f;

}  // namespace

float FaceFindingScale(int frameWidth) { return std::min(kMaxImageWidth / frameWidth, 1.0f); }

namespace {

// A value read from a frame (1.0 = white) as an image byte: times 255, clamped to 0..255 (NaN to 0), truncated.
uint8_t ToByte(float value) {
  const float v = value * 255.0f;
  return static_cast<uint8_t>(v > 0.0f ? std::min(v, 255.0f) : 0.0f);
}

// The image byte of every value an integer channel can hold, worked out once with ReadRgbOf's own arithmetic.
template <Fmt F>
const std::vector<uint8_t>& ChannelTable() {
  static const std::vector<uint8_t> table = [] {
    constexpr bool wide = F == kFmtArgb16;
    std::vector<uint8_t> t(wide ? 65536 : 256);
    for (size_t i = 0; i < t.size(); ++i) {
      // A pixel holding i in every channel.
      uint8_t px[8];
      for (int c = 0; c < 4; ++c) {
        if (wide) {
          const uint16_t v = static_cast<uint16_t>(i);
          std::memcpy(px + 2 * c, &v, 2);
        } else {
          px[c] = static_cast<uint8_t>(i);
        }
      }
      float r, g, b;
      ReadRgbOf<F>(px, r, g, b);
      t[i] = ToByte(r);
    }
    return t;
  }();
  return table;
}

// One image row from one frame row: `offsets` holds the byte offset of the frame pixel each image column takes.
// Each image pixel is stored as one 32-bit word (red, green, blue, 255 in memory order).
template <Fmt F>
void ConvertRow(const uint8_t* row, const int* offsets, int width, uint8_t* out) {
  auto store = [out](int x, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t px[4] = {r, g, b, 255};
    std::memcpy(out + 4 * x, px, 4);
  };
  if constexpr (F == kFmtArgb8 || F == kFmtBgra8 || F == kFmtArgb16) {
    constexpr bool bgra = F == kFmtBgra8;
    constexpr int ri = bgra ? 2 : 1, gi = bgra ? 1 : 2, bi = bgra ? 0 : 3;
    const uint8_t* table = ChannelTable<F>().data();
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + offsets[x];
      if constexpr (F == kFmtArgb16) {
        uint16_t v[4];
        std::memcpy(v, p, sizeof v);
        store(x, table[v[ri]], table[v[gi]], table[v[bi]]);
      } else {
        store(x, table[p[ri]], table[p[gi]], table[p[bi]]);
      }
    }
  } else {
    for (int x = 0; x < width; ++x) {
      float r, g, b;
      ReadRgbOf<F>(row + offsets[x], r, g, b);
      store(x, ToByte(r), ToByte(g), ToByte(b));
    }
  }
}

template <Fmt F>
void ConvertRows(const PF_LayerDef& frame, float s, int h, const std::vector<int>& offsets, uint8_t* image) {
  const auto* base = static_cast<const uint8_t*>(static_cast<const void*>(frame.data));
  const int width = static_cast<int>(offsets.size());
  const int* columns = offsets.data();
  ParallelRows(h, [&](int y) {
    const int fy = std::min(frame.height - 1, static_cast<int>(y / s));
    ConvertRow<F>(base + static_cast<ptrdiff_t>(fy) * frame.rowbytes, columns, width,
                  image + static_cast<size_t>(y) * width * 4);
  });
}

}  // namespace

std::vector<uint8_t> FaceFindingImage(const PF_LayerDef& frame, Fmt fmt, int& w, int& h, float& s) {
  const int fw = frame.width, fh = frame.height;
  s = FaceFindingScale(fw);
  w = std::max(1, static_cast<int>(fw * s));
  h = std::max(1, static_cast<int>(fh * s));
  std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4, 0);  // every byte is written below
  // Image column x takes frame column min(W - 1, (int)(x / s)): nearest sample, never enlarged.
  std::vector<int> offsets(w);
  for (int x = 0; x < w; ++x) offsets[x] = std::min(fw - 1, static_cast<int>(x / s)) * BytesPerPixel(fmt);
  switch (fmt) {
    case kFmtArgb8: ConvertRows<kFmtArgb8>(frame, s, h, offsets, image.data()); break;
    case kFmtArgb16: ConvertRows<kFmtArgb16>(frame, s, h, offsets, image.data()); break;
    case kFmtBgra8: ConvertRows<kFmtBgra8>(frame, s, h, offsets, image.data()); break;
    case kFmtBgra32f: ConvertRows<kFmtBgra32f>(frame, s, h, offsets, image.data()); break;
    default: ConvertRows<kFmtArgb32f>(frame, s, h, offsets, image.data()); break;
  }
  return image;
}

std::vector<Face> FindFaces(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut,
                            const std::vector<Face>* previousFaces, bool detect) {
  if (frame.width < kMinFrameSide || frame.height < kMinFrameSide || !frame.data) return {};
  int w = 0, h = 0;
  float s = 1.0f;
  const std::vector<uint8_t> image = FaceFindingImage(frame, fmt, w, h, s);
  std::vector<Face> faces = DetectFacesCached(image.data(), w, h, 4 * w, hashOut, previousFaces, detect);
  for (Face& f : faces)
    for (std::vector<Pt>* set : {&f.jaw, &f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.outerLips,
                                 &f.innerLips, &f.nose, &f.leftIris, &f.rightIris})
      for (Pt& p : *set) p = {p.x / s, p.y / s};
  return faces;
}

}  // namespace brivana
