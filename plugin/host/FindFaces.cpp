#include "plugin/host/FindFaces.h"

#include <algorithm>

#include "plugin/faces/FaceFinding.h"
#include "plugin/services/Parallel.h"

namespace brivana {
namespace {

constexpr int kMinFrameSide = 64;
constexpr float kMaxImageWidth = 1280.0f;

}  // namespace

float FaceFindingScale(int frameWidth) { return std::min(kMaxImageWidth / frameWidth, 1.0f); }

std::vector<uint8_t> FaceFindingImage(const PF_LayerDef& frame, Fmt fmt, int& w, int& h, float& s) {
  const int fw = frame.width, fh = frame.height;
  s = FaceFindingScale(fw);
  w = std::max(1, static_cast<int>(fw * s));
  h = std::max(1, static_cast<int>(fh * s));
  std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4, 0);
  const auto* base = static_cast<const uint8_t*>(static_cast<const void*>(frame.data));
  const int bpp = BytesPerPixel(fmt);
  const float scale = s;
  const int width = w;
  ParallelRows(h, [&](int y) {
    const int fy = std::min(fh - 1, static_cast<int>(y / scale));
    const uint8_t* row = base + static_cast<ptrdiff_t>(fy) * frame.rowbytes;
    uint8_t* out = image.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const int fx = std::min(fw - 1, static_cast<int>(x / scale));
      float rgb[3];
      ReadRgb(row + static_cast<ptrdiff_t>(fx) * bpp, fmt, rgb[0], rgb[1], rgb[2]);
      for (int c = 0; c < 3; ++c) {
        // Clamped before the conversion, so bright float pixels and NaN stay in 0..255.
        const float v = rgb[c] * 255.0f;
        out[4 * x + c] = static_cast<uint8_t>(v > 0.0f ? std::min(v, 255.0f) : 0.0f);
      }
      out[4 * x + 3] = 255;
    }
  });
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
