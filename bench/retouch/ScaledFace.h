// The astronaut of the sample photos, with the feature points face finding recorded for it, brought to any face
// width by bilinear resampling: the benchmarks and the retouch digest work on it.
#pragma once

#include <cmath>
#include <vector>

#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Settings.h"
#include "retouch/FaceFixture.h"

namespace brivana::bench {

struct Scene {
  Face face;  // in crop coordinates
  Crop crop;
  bool real = false;
};

// The astronaut's face brought to faceWidth: the photo resampled bilinearly (pixel-centre aligned) only where the
// crop lies, so that a 1200-pixel face does not need the whole 6000-pixel photo.
inline bool RealScene(float faceWidth, const Settings& settings, Scene& s) {
  static const std::vector<Face> faces = testing::LoadFaces(testing::FixturePath("astronaut"));
  static const testing::Photo photo = testing::LoadPhoto(testing::SamplePath("astronaut.png"));
  if (faces.empty() || photo.width == 0) return false;
  const float k = faceWidth / MeasureFace(faces[0], 0.5f).faceWidth;
  Face scaled = faces[0];
  for (std::vector<Pt>* set :
       {&scaled.jaw, &scaled.leftEye, &scaled.rightEye, &scaled.leftBrow, &scaled.rightBrow, &scaled.outerLips,
        &scaled.innerLips, &scaled.nose, &scaled.leftIris, &scaled.rightIris}) {
    for (Pt& p : *set) p = {p.x * k, p.y * k};
  }
  const RegionBox box = FaceRegionBox(scaled, settings);
  const float b[4] = {box.x0, box.y0, box.x1, box.y1};
  const int frameW = static_cast<int>(std::lround(photo.width * k)),
            frameH = static_cast<int>(std::lround(photo.height * k));
  const CropRect r = CropRectOf(b, frameW, frameH);
  s.face = FaceInCrop(scaled, r.x0, r.y0);
  s.crop.width = r.x1 - r.x0;
  s.crop.height = r.y1 - r.y0;
  const size_t n = static_cast<size_t>(s.crop.width) * s.crop.height;
  s.crop.Y.resize(n);
  s.crop.Cb.resize(n);
  s.crop.Cr.resize(n);
  for (int y = 0; y < s.crop.height; ++y) {
    const float fy = std::fmin(std::fmax((y + r.y0 + 0.5f) / k - 0.5f, 0.0f), photo.height - 1.0f);
    const int y0 = static_cast<int>(fy), y1 = std::min(photo.height - 1, y0 + 1);
    const float ty = fy - y0;
    for (int x = 0; x < s.crop.width; ++x) {
      const float fx = std::fmin(std::fmax((x + r.x0 + 0.5f) / k - 0.5f, 0.0f), photo.width - 1.0f);
      const int x0 = static_cast<int>(fx), x1 = std::min(photo.width - 1, x0 + 1);
      const float tx = fx - x0;
      float rgb[3];
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return photo.rgb[(static_cast<size_t>(yy) * photo.width + xx) * 3 + c]; };
        const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
        const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
        rgb[c] = top + (bottom - top) * ty;
      }
      const size_t i = static_cast<size_t>(y) * s.crop.width + x;
      RgbToYCbCr(rgb[0], rgb[1], rgb[2], s.crop.Y[i], s.crop.Cb[i], s.crop.Cr[i]);
    }
  }
  s.real = true;
  return true;
}

}  // namespace brivana::bench
