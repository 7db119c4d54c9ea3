#include "plugin/host/Process.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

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
  return reinterpret_cast<char*>(frame.data) + int64_t(y) * frame.rowbytes;
}

// Truncation towards zero of a value kept inside the int range first, so points far outside the frame cannot
// overflow the conversion.
int Truncate(float v) { return static_cast<int>(std::fmin(std::fmax(v, -1.0e9f), 1.0e9f)); }

void CopyRows(const PF_LayerDef& src, PF_LayerDef& dst, int t, int u, int bpp) {
  const size_t bytes = static_cast<size_t>(t) * bpp;
  ParallelRows(u, [&](int y) { std::memcpy(RowOf(dst, y), RowOf(src, y), bytes); });
}

// Cuts the face's region out of src into crop, retouches it and writes it back into dst. The crop's planes come
// from the spare planes: every value is written by the colour conversion, and a fresh plane would cost a page
// fault for every 4 KB.
void RetouchOne(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, int t, int u, const Face& face,
                const Settings& settings, Crop& crop) {
  const RegionBox box = FaceRegionBox(face, settings);
  const float corners[4] = {box.x0, box.y0, box.x1, box.y1};
  const CropRect rect = CropRectOf(corners, t, u);
  if (!CropWorthRetouching(rect)) return;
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
  {
    SpeedTimer timer(kSlotColourIn);
    WithFmt(fmt, [&](auto f) {
      constexpr Fmt F = decltype(f)::value;
      ParallelRows(ch, [&](int i) {
        const char* line = RowOf(src, rect.y0 + i) + int64_t(rect.x0) * bpp;
        const size_t row = static_cast<size_t>(i) * cw;
        float* Y = crop.Y.data() + row;
        float* Cb = crop.Cb.data() + row;
        float* Cr = crop.Cr.data() + row;
        for (int j = 0; j < cw; ++j) {
          float r, g, b;
          ReadRgbOf<F>(line + int64_t(j) * bpp, r, g, b);
          RgbToYCbCr(r, g, b, Y[j], Cb[j], Cr[j]);
        }
      });
    });
  }
  RetouchFace(crop, FaceInCrop(face, rect.x0, rect.y0), settings);
  SpeedTimer timer(kSlotColourOut);
  WithFmt(fmt, [&](auto f) {
    constexpr Fmt F = decltype(f)::value;
    ParallelRows(ch, [&](int i) {
      char* line = RowOf(dst, rect.y0 + i) + int64_t(rect.x0) * bpp;
      const size_t row = static_cast<size_t>(i) * cw;
      const float* Y = crop.Y.data() + row;
      const float* Cb = crop.Cb.data() + row;
      const float* Cr = crop.Cr.data() + row;
      for (int j = 0; j < cw; ++j) {
        float r, g, b;
        YCbCrToRgb(Y[j], Cb[j], Cr[j], r, g, b);
        WritePixelOf<F>(line + int64_t(j) * bpp, r, g, b);
      }
    });
  });
}

// Number n over the face: centred on the jaw, two digit heights above the brows, with a black outline.
void DrawFaceNumber(PF_LayerDef& dst, Fmt fmt, const Face& face, int n, const Options& options) {
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f;
  for (const Pt& p : face.jaw) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
  }
  for (const std::vector<Pt>* brow : {&face.leftBrow, &face.rightBrow})
    for (const Pt& p : *brow) minY = std::min(minY, p.y);
  int J = Truncate((maxX - minX) * 0.3f);
  if (J < 17) J = 16;
  const int N = Truncate((maxX + minX) * 0.5f) - (J >> 2);
  int L = Truncate(minY) - 2 * J;
  if (L < 1) L = 0;
  int K = J / 12;
  if (K < 3) K = 2;
  DrawDigit(dst, fmt, n, N - K, L - K, J + 2 * K, 0, 0, 0);
  if (options.applyTo == 0 || options.applyTo == n) {
    DrawDigit(dst, fmt, n, N, L, J, 1.0f, 0.85f, 0.0f);
  } else {
    DrawDigit(dst, fmt, n, N, L, J, 0.6f, 0.6f, 0.6f);
  }
}

}  // namespace

void Process(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings, const Options& options,
             const std::vector<std::vector<Face>>& neighbourLists, const std::vector<float>& weights,
             const std::vector<Face>* faces) {
  if (!src.data || !dst.data) return;
  const int t = std::min(src.width, dst.width), u = std::min(src.height, dst.height);
  if (t <= 0 || u <= 0) return;
  CopyRows(src, dst, t, u, BytesPerPixel(fmt));
  if (t < kMinFrameSide || u < kMinFrameSide) return;

  std::vector<Face> faceList;
  {
    SpeedTimer timer(kSlotFaces);
    faceList = faces ? *faces : FindFramesFaces(src, fmt, nullptr, nullptr, true);
    if (!neighbourLists.empty()) {
      StabilizeFaces(faceList, neighbourLists, weights, options.stabilize == 2 ? kOwnWeightStrong : kOwnWeightNormal);
    }
    SortFacesLeftToRight(faceList);
    Speed().facesTotal.fetch_add(static_cast<int32_t>(faceList.size()));
  }
  {
    SpeedTimer timer(kSlotRetouch);
    Crop crop;  // planes reused from face to face
    for (size_t i = 0; i < faceList.size(); ++i) {
      if (options.applyTo != 0 && static_cast<int64_t>(i) != int64_t(options.applyTo) - 1) continue;
      RetouchOne(src, dst, fmt, t, u, faceList[i], settings, crop);
    }
    for (std::vector<float>* plane : {&crop.Y, &crop.Cb, &crop.Cr}) givePlane(*plane);
  }
  SpeedTimer timer(kSlotFilter);
  FilterFrame(dst, fmt, t, u, options.filter, options.filterAmount);
  if (options.showFaceNumbers) {
    for (size_t i = 0; i < faceList.size(); ++i) DrawFaceNumber(dst, fmt, faceList[i], static_cast<int>(i) + 1, options);
  }
}

}  // namespace brivana
