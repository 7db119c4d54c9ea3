#include "plugin/host/FindFaces.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <type_traits>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/faces/SparePool.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/Sse2.h"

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

// True when the platform keeps the low byte of a word first, as every target of the plug-in does; the whole-pixel
// row copies below rely on it and fall back to byte-wise work otherwise.
bool LittleEndian() {
  const uint32_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// True when the 8-bit table of a layout maps every value to itself (value / 255 * 255 truncates back to the value
// in float arithmetic), so that rows can be moved as whole pixels. Checked, not assumed.
template <Fmt F>
bool BytesKeepTheirValue() {
  static const bool same = [] {
    const std::vector<uint8_t>& t = ChannelTable<F>();
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] != i) return false;
    return LittleEndian();
  }();
  return same;
}

// Where a layout keeps its channels: bytes per channel value and the value index of red, green and blue.
template <Fmt F>
struct Channels {
  static constexpr int bytes = F == kFmtArgb8 || F == kFmtBgra8 ? 1 : F == kFmtArgb16 ? 2 : 4;
  static constexpr bool bgra = F == kFmtBgra8 || F == kFmtBgra32f;
  static constexpr int red = bgra ? 2 : 1, green = bgra ? 1 : 2, blue = bgra ? 0 : 3;
};

// The image byte of one channel value of a frame pixel, with ReadRgbOf's arithmetic (through the table for integer
// layouts). `table` is ChannelTable<F>() for integer layouts and unused for float ones.
template <Fmt F>
uint8_t ChannelByte(const uint8_t* value, const uint8_t* table) {
  if constexpr (Channels<F>::bytes == 1) {
    return table[*value];
  } else if constexpr (Channels<F>::bytes == 2) {
    uint16_t v;
    std::memcpy(&v, value, 2);
    return table[v];
  } else {
    float v;
    std::memcpy(&v, value, 4);
    return ToByte(v);
  }
}

// How the image columns of a frame row are laid out, for whole-pixel moves of 4-byte pixels: `packed` when column
// x takes frame pixel x0 + x, and `threeForTwo` groups of four columns (from the left) that take frame pixels
// x0 + 6g + 0, 1, 3 and 4, as a 1920-wide frame shrunk to 1280 does. Both are checked against the offsets.
struct ColumnPlan {
  bool packed = false;
  int threeForTwo = 0;
};

ColumnPlan PlanColumns(const std::vector<int>& offsets, int frameWidth) {
  ColumnPlan plan;
  const int w = static_cast<int>(offsets.size()), x0 = offsets[0] / 4;
  plan.packed = true;
  for (int x = 0; x < w && plan.packed; ++x) plan.packed = offsets[x] == offsets[0] + 4 * x;
  // Group g reads frame pixels x0 + 6g .. x0 + 6g + 7, which must lie inside the row.
  const int step[4] = {0, 1, 3, 4};
  for (int g = 0; 4 * g + 3 < w && x0 + 6 * g + 8 <= frameWidth; ++g) {
    bool same = true;
    for (int k = 0; k < 4; ++k) same = same && offsets[4 * g + k] == 4 * (x0 + 6 * g + step[k]);
    if (!same) break;
    plan.threeForTwo = g + 1;
  }
  return plan;
}

// Image columns [x0, x1) of one image row (`out` is the row's start) from one frame row: `offsets` holds the byte
// offset of the frame pixel each image column takes, `plan` is the whole row's, and x0 is a multiple of four so that
// the groups of four columns line up with it. Each image pixel is stored as one 32-bit word (red, green, blue, 255
// in memory order).
template <Fmt F>
void ConvertRow(const uint8_t* row, const int* offsets, const ColumnPlan& plan, int x0, int x1, uint8_t* out) {
  auto store = [out](int x, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t px[4] = {r, g, b, 255};
    std::memcpy(out + 4 * x, px, 4);
  };
  if constexpr (F == kFmtArgb8 || F == kFmtBgra8) {
    if (BytesKeepTheirValue<F>()) {
      // Whole pixels: the channels only move within the word, and alpha becomes 255.
      int x = x0;
#if BRIVANA_SSE2
      const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
      const __m128i low = _mm_set1_epi32(0xff), middle = _mm_set1_epi32(0xff00);
      const int threeForTwo = 4 * plan.threeForTwo;
      for (; x + 4 <= x1; x += 4) {
        __m128i v;
        if (plan.packed) {
          v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + offsets[0] + 4 * x));
        } else if (x < threeForTwo) {
          // Frame pixels 0, 1, 3 and 4 of the group's six, from two loads of four.
          const uint8_t* p = row + offsets[x];
          const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
          const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
          const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));  // pixels 3, 3, 4, 4
          v = _mm_castps_si128(_mm_shuffle_ps(a, ab, _MM_SHUFFLE(2, 0, 1, 0)));
        } else {
          int32_t p[4];
          for (int k = 0; k < 4; ++k) std::memcpy(&p[k], row + offsets[x + k], 4);
          v = _mm_set_epi32(p[3], p[2], p[1], p[0]);
        }
        if constexpr (F == kFmtBgra8)
          v = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_and_si128(v, middle)),
                           _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16), alpha));
        else
          v = _mm_or_si128(_mm_srli_epi32(v, 8), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), v);
      }
#endif
      for (; x < x1; ++x) {
        uint32_t v;
        std::memcpy(&v, row + offsets[x], 4);
        if constexpr (F == kFmtBgra8)
          v = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
        else
          v = (v >> 8) | 0xff000000u;
        std::memcpy(out + 4 * x, &v, 4);
      }
      return;
    }
  }
  if constexpr (F == kFmtArgb8 || F == kFmtBgra8 || F == kFmtArgb16) {
    using C = Channels<F>;
    const uint8_t* table = ChannelTable<F>().data();
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = row + offsets[x];
      store(x, ChannelByte<F>(p + C::red * C::bytes, table), ChannelByte<F>(p + C::green * C::bytes, table),
            ChannelByte<F>(p + C::blue * C::bytes, table));
    }
  } else {
    for (int x = x0; x < x1; ++x) {
      float r, g, b;
      ReadRgbOf<F>(row + offsets[x], r, g, b);
      store(x, ToByte(r), ToByte(g), ToByte(b));
    }
  }
}

// ImageKey of the image that ConvertRow makes, read from the frame: the sampled bytes of an image row are the
// channel values of known frame pixels, or alpha, which is always 255. `taps` holds, per sampled byte, the byte
// offset of its channel value in the frame row, or -1 for alpha.
//
// `aside` is called after every kTapsPerAside sampled bytes: each byte waits on the multiply before it, which leaves
// most of the processor idle, and small pieces of other work slipped in between the bytes largely run in those
// gaps.
constexpr size_t kTapsPerAside = 16;

template <Fmt F, class Aside>
uint64_t KeyFromFrame(const PF_LayerDef& frame, float s, int w, int h, const std::vector<int>& taps, Aside&& aside) {
  const auto* base = static_cast<const uint8_t*>(static_cast<const void*>(frame.data));
  const uint8_t* table = nullptr;
  if constexpr (Channels<F>::bytes < 4) table = ChannelTable<F>().data();
  auto row = [&](int y) {
    const int fy = std::min(frame.height - 1, static_cast<int>(y / s));
    return base + static_cast<ptrdiff_t>(fy) * frame.rowbytes;
  };
  // The fewer instructions each byte takes, the more room the aside work has.
  auto run = [&](auto direct) {
    auto byteAt = [&](const uint8_t* r, int tap) -> uint8_t {
      if constexpr (decltype(direct)::value) return r[tap];
      return ChannelByte<F>(r + tap, table);
    };
    uint64_t k = ImageKeySeed(w, h);
    const size_t n = taps.size();
    for (int y = 0; y < h; y += kImageKeyRowStep) {
      const uint8_t* r = row(y);
      size_t i = 0;
#if BRIVANA_SSE2
      // A frame fresh from the host is not in the cache, and the chain cannot run ahead of a byte still on its
      // way: the same places of the next sampled row are asked for meanwhile, without waiting for them.
      const uint8_t* ahead = row(std::min(h - 1, y + kImageKeyRowStep));
#endif
      // Sampled bytes 28 g, 28 g + 7, 28 g + 14 and 28 g + 21 of a row are channels 0, 3, 2 and 1 of their
      // pixels: the second of every four is alpha.
      for (; i + 4 <= n; i += 4) {
#if BRIVANA_SSE2
        _mm_prefetch(reinterpret_cast<const char*>(ahead + taps[i]), _MM_HINT_T0);
#endif
        k = ImageKeyMix(k, byteAt(r, taps[i]));
        k = ImageKeyMix(k, 255);
        k = ImageKeyMix(k, byteAt(r, taps[i + 2]));
        k = ImageKeyMix(k, byteAt(r, taps[i + 3]));
        if ((i + 4) % kTapsPerAside == 0) aside();
      }
      for (; i < n; ++i) k = ImageKeyMix(k, taps[i] < 0 ? static_cast<uint8_t>(255) : byteAt(r, taps[i]));
    }
    return k;
  };
  if constexpr (Channels<F>::bytes == 1) {
    if (BytesKeepTheirValue<F>()) return run(std::true_type{});
  }
  return run(std::false_type{});
}

// The column spans of image row y that lie in some rectangle, merged so that no column is written twice.
void SpansOfRow(const std::vector<PixelRect>& rects, int y, std::vector<std::pair<int, int>>& spans) {
  spans.clear();
  for (const PixelRect& r : rects)
    if (y >= r.y0 && y < r.y1) spans.emplace_back(r.x0, r.x1);
  std::sort(spans.begin(), spans.end());
  size_t n = 0;
  for (const auto& span : spans) {
    if (n > 0 && span.first <= spans[n - 1].second)
      spans[n - 1].second = std::max(spans[n - 1].second, span.second);
    else
      spans[n++] = span;
  }
  spans.resize(n);
}

// Columns [x0, x1) of image row y.
struct RowPiece {
  int y, x0, x1;
};

// Converts row pieces in order, a few columns per call to Step, so that the work can be spread thinly over the
// gaps in the key's chain.
template <Fmt F>
struct PieceByPiece {
  const PF_LayerDef& frame;
  float s;
  int w;
  const std::vector<int>& offsets;
  const ColumnPlan& plan;
  uint8_t* image;
  const std::vector<RowPiece>& pieces;
  int perStep;  // a multiple of four, so that every cut lands on a group of four columns
  size_t next = 0;
  int x = -1;  // next column of pieces[next], or -1 before it is begun

  const uint8_t* FrameRow(int y) const {
    const int fy = std::min(frame.height - 1, static_cast<int>(y / s));
    return static_cast<const uint8_t*>(static_cast<const void*>(frame.data)) +
           static_cast<ptrdiff_t>(fy) * frame.rowbytes;
  }

  // Makes up to `columns` more columns of the current piece.
  void Step(int columns) {
    if (next == pieces.size()) return;
    const RowPiece& p = pieces[next];
    if (x < 0) {
      x = p.x0;
#if BRIVANA_SSE2
      // The frame row of the piece after this one is wanted well before its turn comes.
      if (next + 1 < pieces.size()) {
        const RowPiece& q = pieces[next + 1];
        const uint8_t* row = FrameRow(q.y);
        for (int b = offsets[q.x0]; b <= offsets[q.x1 - 1]; b += 64)
          _mm_prefetch(reinterpret_cast<const char*>(row + b), _MM_HINT_T0);
      }
#endif
    }
    const int end = columns >= p.x1 - x ? p.x1 : x + columns;
    ConvertRow<F>(FrameRow(p.y), offsets.data(), plan, x, end, image + static_cast<size_t>(p.y) * w * 4);
    x = end;
    if (x == p.x1) ++next, x = -1;
  }
  void Step() { Step(perStep); }
  bool Done() const { return next == pieces.size(); }
  void Finish() {
    while (next < pieces.size()) Step(w);
  }
};

// Makes the image pixels inside `rects` (non-empty, inside the image, left edges on multiples of four) and, when
// keyOut is given, works out the image key from the frame meanwhile. `crops` (may be null) are landmark crops
// that read only pixels inside `rects`, to be begun meanwhile while the key leaves room.
template <Fmt F>
void MakePixels(const PF_LayerDef& frame, float s, int w, int h, const std::vector<int>& offsets,
                const std::vector<PixelRect>& rects, uint8_t* image, uint64_t* keyOut, std::vector<BegunCrop>* crops) {
  const ColumnPlan plan = BytesPerPixel(F) == 4 ? PlanColumns(offsets, frame.width) : ColumnPlan{};
  int top = h, bottom = 0;
  for (const PixelRect& r : rects) top = std::min(top, r.y0), bottom = std::max(bottom, r.y1);
  const int rows = std::max(0, bottom - top);
  std::vector<int> taps;
  if (keyOut) {
    using C = Channels<F>;
    taps.reserve(4 * w / kImageKeyByteStep + 1);
    const int channel[3] = {C::red, C::green, C::blue};
    for (int i = 0; i < 4 * w; i += kImageKeyByteStep)
      taps.push_back((i & 3) == 3 ? -1 : offsets[i >> 2] + channel[i & 3] * C::bytes);
  }

  // A few rectangles (where tracked faces are looked for) are made by the key's own thread in the gaps of its
  // chain, where they cost little and spare waking a worker; then the crops of those faces are begun, which a
  // cache miss will want. Pixels that would not fit in the gaps go the parallel way below.
  // Four-byte pixels move whole; wider ones take about four times as long each. The rectangles' areas bound the
  // pixels to make from above, and cost nothing to add up on a detect frame, which makes the whole image.
  const int perStep = BytesPerPixel(F) == 4 ? 32 : 8;
  const int64_t asides =
      static_cast<int64_t>(taps.size() / kTapsPerAside) * ((h + kImageKeyRowStep - 1) / kImageKeyRowStep);
  int64_t area = 0;
  for (const PixelRect& r : rects) area += static_cast<int64_t>(r.x1 - r.x0) * (r.y1 - r.y0);
  if (keyOut && rows > 0 && area <= asides * perStep) {
    std::vector<RowPiece> pieces;
    std::vector<std::pair<int, int>> spans;
    for (int y = top; y < bottom; ++y) {
      SpansOfRow(rects, y, spans);
      for (const auto& span : spans) pieces.push_back({y, span.first, span.second});
    }
    PieceByPiece<F> maker{frame, s, w, offsets, plan, image, pieces, perStep};
    const Img img{image, w, h, 4 * w};
    size_t crop = 0;
    *keyOut = KeyFromFrame<F>(frame, s, w, h, taps, [&] {
      if (!maker.Done()) return maker.Step();
      while (crops && crop < crops->size() && (!(*crops)[crop].steps.input || (*crops)[crop].steps.row >= kCropSide))
        ++crop;
      if (crops && crop < crops->size()) MeshInputStep(img, (*crops)[crop].steps);
    });
    maker.Finish();
    return;
  }

  // The key is one chain of dependent multiplies that cannot be split, so one thread works it out from the frame
  // while the others convert the rows; it goes first and the rows are cut finer than usual so that its thread
  // still takes its share of rows when it is done.
  const auto* base = static_cast<const uint8_t*>(static_cast<const void*>(frame.data));
  const int keyJobs = keyOut ? 1 : 0;
  const int pieces = std::min(rows, kMaxChunks - keyJobs);
  ParallelRows(pieces + keyJobs, [&](int job) {
    if (job < keyJobs) {
      *keyOut = KeyFromFrame<F>(frame, s, w, h, taps, [] {});
      return;
    }
    const int piece = job - keyJobs;
    const int begin = top + static_cast<int>(static_cast<int64_t>(piece) * rows / pieces);
    const int end = top + static_cast<int>(static_cast<int64_t>(piece + 1) * rows / pieces);
    std::vector<std::pair<int, int>> spans;
    for (int y = begin; y < end; ++y) {
      const int fy = std::min(frame.height - 1, static_cast<int>(y / s));
      const uint8_t* row = base + static_cast<ptrdiff_t>(fy) * frame.rowbytes;
      uint8_t* out = image + static_cast<size_t>(y) * w * 4;
      if (rects.size() == 1) {
#if BRIVANA_SSE2
        // Short pieces of rows far apart are too little for the processor to see a stream in: the next row's
        // piece is asked for while this one converts.
        if (y + 1 < end && rects[0].x1 - rects[0].x0 < w) {
          const int nextY = std::min(frame.height - 1, static_cast<int>((y + 1) / s));
          const uint8_t* next = base + static_cast<ptrdiff_t>(nextY) * frame.rowbytes;
          for (int b = offsets[rects[0].x0]; b <= offsets[rects[0].x1 - 1]; b += 64)
            _mm_prefetch(reinterpret_cast<const char*>(next + b), _MM_HINT_T0);
        }
#endif
        ConvertRow<F>(row, offsets.data(), plan, rects[0].x0, rects[0].x1, out);
        continue;
      }
      SpansOfRow(rects, y, spans);
      for (const auto& span : spans) ConvertRow<F>(row, offsets.data(), plan, span.first, span.second, out);
    }
  });
}

// The face-finding image of one frame, made a rectangle at a time as face finding asks for pixels. Only the thread
// that face finding was called on asks, so `made` needs no lock.
struct FrameImage {
  const PF_LayerDef& frame;
  Fmt fmt;
  int w, h;
  float s;
  uint8_t* image;
  std::vector<int> offsets;     // byte offset in a frame row of the pixel each image column takes
  std::vector<PixelRect> made;  // rectangles made so far

  FrameImage(const PF_LayerDef& frame, Fmt fmt, int w, int h, float s, uint8_t* image)
      : frame(frame), fmt(fmt), w(w), h(h), s(s), image(image), offsets(w) {
    // Image column x takes frame column min(W - 1, (int)(x / s)): nearest sample, never enlarged.
    for (int x = 0; x < w; ++x) offsets[x] = std::min(frame.width - 1, static_cast<int>(x / s)) * BytesPerPixel(fmt);
  }

  // Makes the pixels of `asked` that are not made yet (keyOut and crops as in MakePixels).
  void Make(const std::vector<PixelRect>& asked, uint64_t* keyOut, std::vector<BegunCrop>* crops = nullptr) {
    std::vector<PixelRect> rects;
    for (PixelRect r : asked) {
      r.x0 = std::max(0, r.x0), r.y0 = std::max(0, r.y0);
      r.x1 = std::min(w, r.x1), r.y1 = std::min(h, r.y1);
      if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
      r.x0 &= ~3;
      bool done = false;
      for (const PixelRect& m : made) done = done || (m.x0 <= r.x0 && m.y0 <= r.y0 && m.x1 >= r.x1 && m.y1 >= r.y1);
      if (!done) rects.push_back(r);
    }
    if (rects.empty() && !keyOut) return;
    switch (fmt) {
      case kFmtArgb8:
        MakePixels<kFmtArgb8>(frame, s, w, h, offsets, rects, image, keyOut, crops);
        break;
      case kFmtArgb16:
        MakePixels<kFmtArgb16>(frame, s, w, h, offsets, rects, image, keyOut, crops);
        break;
      case kFmtBgra8:
        MakePixels<kFmtBgra8>(frame, s, w, h, offsets, rects, image, keyOut, crops);
        break;
      case kFmtBgra32f:
        MakePixels<kFmtBgra32f>(frame, s, w, h, offsets, rects, image, keyOut, crops);
        break;
      default:
        MakePixels<kFmtArgb32f>(frame, s, w, h, offsets, rects, image, keyOut, crops);
        break;
    }
    made.insert(made.end(), rects.begin(), rects.end());
  }
};

// Face-finding images in use at once: one per host thread finding faces. Frames taller than square ones at the
// largest width are rare enough to get a buffer of their own.
SparePool<uint8_t>& ImagePool() {
  static SparePool<uint8_t>* pool =
      new SparePool<uint8_t>(8, static_cast<size_t>(1280) * 1280 * 4);  // lives as long as the process
  return *pool;
}

}  // namespace

void FaceFindingSize(int frameWidth, int frameHeight, int& w, int& h, float& s) {
  s = FaceFindingScale(frameWidth);
  w = std::max(1, static_cast<int>(frameWidth * s));
  h = std::max(1, static_cast<int>(frameHeight * s));
}

uint64_t FillFaceFindingImage(const PF_LayerDef& frame, Fmt fmt, int w, int h, float s, uint8_t* image) {
  uint64_t key = 0;
  FrameImage(frame, fmt, w, h, s, image).Make({{0, 0, w, h}}, &key);
  return key;
}

void MakeFaceFindingPixels(const PF_LayerDef& frame, Fmt fmt, int w, int h, float s,
                           const std::vector<PixelRect>& rects, uint8_t* image, uint64_t* keyOut,
                           std::vector<BegunCrop>* crops) {
  FrameImage(frame, fmt, w, h, s, image).Make(rects, keyOut, crops);
}

uint64_t FaceFindingKey(const PF_LayerDef& frame, Fmt fmt) {
  if (!frame.data || frame.width <= 0 || frame.height <= 0) return 0;
  int w = 0, h = 0;
  float s = 1.0f;
  FaceFindingSize(frame.width, frame.height, w, h, s);
  uint64_t key = 0;
  // No rectangle to make: the image is never written.
  FrameImage(frame, fmt, w, h, s, nullptr).Make({}, &key);
  return key;
}

std::vector<uint8_t> FaceFindingImage(const PF_LayerDef& frame, Fmt fmt, int& w, int& h, float& s) {
  FaceFindingSize(frame.width, frame.height, w, h, s);
  std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
  FillFaceFindingImage(frame, fmt, w, h, s, image.data());
  return image;
}

namespace {

// FindFaces; with knownKey (may be null) the key is not worked out again.
std::vector<Face> FindFacesKeyed(const PF_LayerDef& frame, Fmt fmt, const uint64_t* knownKey, uint64_t* hashOut,
                                 const std::vector<Face>* previousFaces, bool detect) {
  if (frame.width < kMinFrameSide || frame.height < kMinFrameSide || !frame.data) return {};
  int w = 0, h = 0;
  float s = 1.0f;
  FaceFindingSize(frame.width, frame.height, w, h, s);
  Spare<uint8_t> image(ImagePool(), static_cast<size_t>(w) * h * 4);
  FrameImage pixels(frame, fmt, w, h, s, image.data());
  // Beside the key, what this frame will surely read: the crops of its earlier faces when they are to be tracked,
  // else the whole image for the detector. The rest is made only if face finding asks for it (a lost face), and a
  // cache hit needs no pixels at all. The crops of the faces to be tracked are begun meanwhile too.
  std::vector<PixelRect> first;
  std::vector<BegunCrop> crops;
  std::deque<Spare<float>> inputs;  // a deque, since a Spare cannot move
  if (previousFaces && !previousFaces->empty() && !detect) {
    crops.resize(previousFaces->size());
    for (size_t k = 0; k < previousFaces->size(); ++k) {
      FaceBox box;
      if (!TrackingBox((*previousFaces)[k], box)) continue;
      const Affine toCrop = CropTransform(box);
      first.push_back(CropReach(toCrop, w, h));
      inputs.emplace_back(CropPool(), kCropValues);
      crops[k].box = box;
      crops[k].steps.toImage = InvertAffine(toCrop);
      crops[k].steps.input = inputs.back().data();
    }
  } else {
    first.push_back({0, 0, w, h});
  }
  uint64_t key = knownKey ? *knownKey : 0;
  pixels.Make(first, knownKey ? nullptr : &key, &crops);
  if (hashOut) *hashOut = key;
  const PixelMaker make = [&pixels](const PixelRect& r) { pixels.Make({r}, nullptr); };
  std::vector<Face> faces =
      DetectFacesCachedByKey(key, image.data(), w, h, 4 * w, previousFaces, detect, &make, &crops);
  for (Face& f : faces)
    for (std::vector<Pt>* set : {&f.jaw, &f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.outerLips, &f.innerLips,
                                 &f.nose, &f.leftIris, &f.rightIris})
      for (Pt& p : *set) p = {p.x / s, p.y / s};
  return faces;
}

}  // namespace

std::vector<Face> FindFaces(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut,
                            const std::vector<Face>* previousFaces, bool detect) {
  return FindFacesKeyed(frame, fmt, nullptr, hashOut, previousFaces, detect);
}

std::vector<Face> FindFacesByKey(const PF_LayerDef& frame, Fmt fmt, uint64_t key,
                                 const std::vector<Face>* previousFaces, bool detect) {
  return FindFacesKeyed(frame, fmt, &key, nullptr, previousFaces, detect);
}

}  // namespace brivana
