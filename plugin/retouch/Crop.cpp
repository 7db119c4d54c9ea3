#include "plugin/retouch/Crop.h"

#include <algorithm>
#include <cmath>

namespace brivana {

namespace {

// Truncation towards zero of a value first held inside [-1, limit + 1], where truncating gives the same clamped
// result, so that a wild or NaN coordinate can never overflow the conversion to int.
int Truncate(float v, int limit) {
  return static_cast<int>(std::fmin(std::fmax(v, -1.0f), static_cast<float>(limit) + 1.0f));
}

}  // namespace

CropRect CropRectOf(const float box[4], int frameWidth, int frameHeight) {
  CropRect r;
  r.x0 = std::max(0, Truncate(box[0], frameWidth));
  r.y0 = std::max(0, Truncate(box[1], frameHeight));
  r.x1 = std::min(frameWidth, Truncate(box[2], frameWidth));
  r.y1 = std::min(frameHeight, Truncate(box[3], frameHeight));
  return r;
}

bool CropWorthRetouching(const CropRect& rect) { return rect.x1 - rect.x0 > 15 && rect.y1 - rect.y0 > 15; }

Face FaceInCrop(const Face& face, int x0, int y0) {
  Face out = face;
  const float dx = static_cast<float>(x0), dy = static_cast<float>(y0);
  for (std::vector<Pt>* set : {&out.jaw, &out.leftEye, &out.rightEye, &out.leftBrow, &out.rightBrow, &out.outerLips,
                               &out.innerLips, &out.nose, &out.leftIris, &out.rightIris}) {
    for (Pt& p : *set) {
      p.x -= dx;
      p.y -= dy;
    }
  }
  return out;
}

}  // namespace brivana
