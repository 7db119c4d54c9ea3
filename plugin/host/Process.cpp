#include "plugin/host/Process.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "plugin/host/DrawDigit.h"
#include "plugin/host/FrameFilter.h"
#include "plugin/host/RenderSeams.h"
#include "plugin/host/Stabilize.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Scale.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/SpeedReport.h"

namespace brivana {

namespace {

constexpr int kMinFrameSide = 64;

char* RowOf(const PF_LayerDef& frame, int y) {
  return reinterpret_cast<char*>(frame.data) + static_cast<int64_t>(y) * frame.rowbytes;
}

// Truncation towards zero of a value kept inside the int range first, so points far outside the frame cannot
// overflow the conversion.
int Truncate(float v) { return static_cast<int>(std::fmin(std::fmax(v, -1.0e9f), 1.0e9f)); }

// Float frames may carry NaN and infinities; integer ones cannot.
template <Fmt F>
constexpr bool FloatFmt() {
  return F == kFmtArgb32f || F == kFmtBgra32f;
}

// Gives the crop pixels marked in `bad` (pixels the host gave as NaN, infinity or beyond any picture's values) the mean
// of their finite neighbours, spreading inwards over a few passes, and the crop's mean beyond that. The retouch's sums
// over regions then see a plausible picture there instead of carrying the non-finite value to every pixel they touch;
// the marked pixels themselves are not written back.
void FillNonFinite(Crop& crop, std::vector<uint8_t>& bad) {
  const int w = crop.width, h = crop.height;
  std::vector<float>* planes[3] = {&crop.Y, &crop.Cb, &crop.Cr};
  std::vector<uint8_t> known(bad.size());
  for (size_t i = 0; i < bad.size(); ++i) known[i] = !bad[i];
  std::vector<size_t> left;
  for (size_t i = 0; i < bad.size(); ++i)
    if (bad[i]) left.push_back(i);
  for (int pass = 0; pass < 8 && !left.empty(); ++pass) {
    std::vector<size_t> filled, still;
    std::vector<float> values;
    for (size_t i : left) {
      const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
      float sum[3] = {0, 0, 0};
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const size_t k = static_cast<size_t>(ny) * w + nx;
          if (!known[k]) continue;
          for (int c = 0; c < 3; ++c) sum[c] += (*planes[c])[k];
          ++count;
        }
      if (count == 0) {
        still.push_back(i);
        continue;
      }
      filled.push_back(i);
      for (int c = 0; c < 3; ++c) values.push_back(sum[c] / count);
    }
    // Written after the pass, so a pass reads only values known before it.
    for (size_t f = 0; f < filled.size(); ++f) {
      for (int c = 0; c < 3; ++c) (*planes[c])[filled[f]] = values[3 * f + c];
      known[filled[f]] = 1;
    }
    left.swap(still);
  }
  if (left.empty()) return;
  double mean[3] = {0, 0, 0};
  size_t count = 0;
  for (size_t k = 0; k < known.size(); ++k) {
    if (!known[k]) continue;
    for (int c = 0; c < 3; ++c) mean[c] += (*planes[c])[k];
    ++count;
  }
  for (size_t i : left)
    for (int c = 0; c < 3; ++c) (*planes[c])[i] = count ? static_cast<float>(mean[c] / count) : 0.0f;
}

void CopyRows(const PF_LayerDef& src, PF_LayerDef& dst, int width, int height, int bpp) {
  const size_t bytes = static_cast<size_t>(width) * bpp;
  ParallelRows(height, [&](int y) { std::memcpy(RowOf(dst, y), RowOf(src, y), bytes); });
}

// The input pixels the output shows: [x0, x1) x [y0, y1) of the input.
struct Shown {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The w x h pixels of a frame from (x, y) on, as a frame of their own.
PF_LayerDef PartOf(const PF_LayerDef& frame, int x, int y, int w, int h, int bpp) {
  PF_LayerDef part = frame;
  part.data = reinterpret_cast<PF_PixelPtr>(RowOf(frame, y) + static_cast<int64_t>(x) * bpp);
  part.width = w;
  part.height = h;
  return part;
}

// Cuts the face's region out of src into crop, retouches it and writes the part of it the output shows into
// shown (the output's pixels of area). The crop is cut from the whole input whatever part is shown, so every part
// of a face comes out as it does in the whole output. The crop's planes come from the spare planes: every value is
// written by the colour conversion, and a fresh plane would cost a page fault for every 4 KB.
void RetouchOne(const PF_LayerDef& src, PF_LayerDef& shown, const Shown& area, Fmt fmt, const Face& face,
                const Settings& settings, float resolution, Crop& crop, std::vector<uint8_t>& bad) {
  const RegionBox box = FaceRegionBox(face, settings);
  const float corners[4] = {box.x0, box.y0, box.x1, box.y1};
  const CropRect rect = CropRectOf(corners, src.width, src.height);
  if (!CropWorthRetouching(rect)) return;
  // The part of the crop that is shown: a face outside the shown area costs nothing.
  const int sx0 = std::max(rect.x0, area.x0), sx1 = std::min(rect.x1, area.x1);
  const int sy0 = std::max(rect.y0, area.y0), sy1 = std::min(rect.y1, area.y1);
  if (sx0 >= sx1 || sy0 >= sy1) return;
  const int cw = rect.x1 - rect.x0, ch = rect.y1 - rect.y0;
  const int bpp = BytesPerPixel(fmt);
  const size_t n = static_cast<size_t>(cw) * ch;
  crop.width = cw;
  crop.height = ch;
  for (std::vector<float>* plane : {&crop.Y, &crop.Cb, &crop.Cr}) {
    if (plane->capacity() < n) {
      givePlane(*plane);
      *plane = takePlane(n);
    }
    plane->resize(n);
  }
  // Host pixels of float frames the retouch cannot take (see Retouchable), marked per crop pixel; none in integer
  // frames.
  std::atomic<bool> anyBad{false};
  {
    SpeedTimer timer(kSlotColourIn);
    WithFmt(fmt, [&](auto f) {
      constexpr Fmt F = decltype(f)::value;
      if constexpr (FloatFmt<F>()) bad.assign(n, 0);
      ParallelRows(ch, [&](int i) {
        const char* line = RowOf(src, rect.y0 + i) + static_cast<int64_t>(rect.x0) * bpp;
        const size_t row = static_cast<size_t>(i) * cw;
        float* Y = crop.Y.data() + row;
        float* Cb = crop.Cb.data() + row;
        float* Cr = crop.Cr.data() + row;
        bool rowBad = false;
        for (int j = 0; j < cw; ++j) {
          float r, g, b;
          ReadRgbOf<F>(line + static_cast<int64_t>(j) * bpp, r, g, b);
          if constexpr (FloatFmt<F>()) {
            if (!Retouchable(r, g, b)) {
              bad[row + j] = 1;
              rowBad = true;
            }
          }
          RgbToYCbCr(r, g, b, Y[j], Cb[j], Cr[j]);
        }
        if (rowBad) anyBad.store(true, std::memory_order_relaxed);
      });
    });
    if (anyBad.load()) FillNonFinite(crop, bad);
  }
  RetouchFace(crop, FaceInCrop(face, rect.x0, rect.y0), settings, resolution);
  const bool skipBad = anyBad.load();
  SpeedTimer timer(kSlotColourOut);
  WithFmt(fmt, [&](auto f) {
    constexpr Fmt F = decltype(f)::value;
    const int j0 = sx0 - rect.x0, j1 = sx1 - rect.x0;
    ParallelRows(sy1 - sy0, [&](int k) {
      char* line = RowOf(shown, sy0 - area.y0 + k) + static_cast<int64_t>(sx0 - area.x0) * bpp;
      const size_t row = static_cast<size_t>(sy0 - rect.y0 + k) * cw;
      const float* Y = crop.Y.data() + row;
      const float* Cb = crop.Cb.data() + row;
      const float* Cr = crop.Cr.data() + row;
      for (int j = j0; j < j1; ++j) {
        // The host's own NaN, infinity or outsize value stays where it was (the copy of the input already holds it).
        if (skipBad && bad[row + j]) continue;
        float r, g, b;
        YCbCrToRgb(Y[j], Cb[j], Cr[j], r, g, b);
        WritePixelOf<F>(line + static_cast<int64_t>(j - j0) * bpp, r, g, b);
      }
    });
  });
}

// Number n over the face: centred on the jaw, two digit heights above the brows, with a black outline. Placed in
// input pixels and drawn into shown, whose top left is input pixel (x0, y0), so that a part of the output shows
// the part of the number the whole output has there.
void DrawFaceNumber(PF_LayerDef& shown, int x0, int y0, Fmt fmt, const Face& face, int n, const Options& options) {
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f;
  for (const Pt& p : face.jaw) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
  }
  for (const std::vector<Pt>* brow : {&face.leftBrow, &face.rightBrow})
    for (const Pt& p : *brow) minY = std::min(minY, p.y);
  int size = Truncate((maxX - minX) * 0.3f);
  if (size < 17) size = 16;
  const int left = Truncate((maxX + minX) * 0.5f) - (size >> 2);
  // Wider than int: brows far above the frame with a wide jaw would overflow it (top is held to 0 there anyway).
  const int64_t above = static_cast<int64_t>(Truncate(minY)) - 2 * static_cast<int64_t>(size);
  const int top = above < 1 ? 0 : static_cast<int>(above);
  int outline = size / 12;
  if (outline < 3) outline = 2;
  DrawDigit(shown, fmt, n, left - outline - x0, top - outline - y0, size + 2 * outline, 0, 0, 0);
  if (options.applyTo == 0 || options.applyTo == n) {
    DrawDigit(shown, fmt, n, left - x0, top - y0, size, 1.0f, 0.85f, 0.0f);
  } else {
    DrawDigit(shown, fmt, n, left - x0, top - y0, size, 0.6f, 0.6f, 0.6f);
  }
}

}  // namespace

void Process(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings, const Options& options,
             const std::vector<std::vector<Face>>& neighbourLists, const std::vector<float>& weights,
             const std::vector<Face>* faces, OutputOffset at) {
  if (!src.data || !dst.data) return;
  Shown area;
  area.x0 = static_cast<int>(std::max<int64_t>(0, at.x));
  area.y0 = static_cast<int>(std::max<int64_t>(0, at.y));
  area.x1 = static_cast<int>(std::min<int64_t>(src.width, static_cast<int64_t>(at.x) + dst.width));
  area.y1 = static_cast<int>(std::min<int64_t>(src.height, static_cast<int64_t>(at.y) + dst.height));
  if (area.x1 <= area.x0 || area.y1 <= area.y0) return;
  const int width = area.x1 - area.x0, height = area.y1 - area.y0, bpp = BytesPerPixel(fmt);
  PF_LayerDef shown = PartOf(dst, area.x0 - at.x, area.y0 - at.y, width, height, bpp);
  CopyRows(PartOf(src, area.x0, area.y0, width, height, bpp), shown, width, height, bpp);
  // Too small a layer has no faces; a small part of a large one is retouched as the whole is.
  if (src.width < kMinFrameSide || src.height < kMinFrameSide) return;

  std::vector<Face> faceList;
  {
    SpeedTimer timer(kSlotFaces);
    faceList = faces ? *faces : FindFramesFaces(src, fmt, nullptr, nullptr, true);
    SettleFaces(faceList, neighbourLists, weights, options.stabilize);
    Speed().facesTotal.fetch_add(static_cast<int32_t>(faceList.size()));
  }
  {
    SpeedTimer timer(kSlotRetouch);
    Crop crop;  // planes reused from face to face
    std::vector<uint8_t> bad;
    for (size_t i = 0; i < faceList.size(); ++i) {
      if (options.applyTo != 0 && static_cast<int64_t>(i) != static_cast<int64_t>(options.applyTo) - 1) continue;
      RetouchOne(src, shown, area, fmt, faceList[i], settings, options.resolution, crop, bad);
    }
    for (std::vector<float>* plane : {&crop.Y, &crop.Cb, &crop.Cr}) givePlane(*plane);
  }
  SpeedTimer timer(kSlotFilter);
  FilterFrame(shown, fmt, width, height, options.filter, options.filterAmount);
  if (options.showFaceNumbers) {
    for (size_t i = 0; i < faceList.size(); ++i)
      DrawFaceNumber(shown, area.x0, area.y0, fmt, faceList[i], static_cast<int>(i) + 1, options);
  }
}

}  // namespace brivana
