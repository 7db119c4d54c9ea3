// Makeup painted along the face: the soft polyline painter shared with the eye makeup, and the face items Blush,
// Contour, Highlight and Brows. Each item builds a soft mask from the face's feature point sets (crop coordinates),
// blurs it with a sigma proportional to the face width and moves luma and chroma under it. Each does nothing when
// its slider is not above 0.
#pragma once

#include <functional>
#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/PlaneView.h"

namespace brivana {

// The width in pixels of a stroke at arc position u (0 at the first path point, 1 at the last).
using WidthProfile = std::function<float(float u)>;

// Max-combines a soft polyline into a plane: 1 within half the local width w of the path, falling
// smoothly to 0 at w. margin must be the largest width the profile gives; only pixels within it of the path's
// bounding box are visited. A path of fewer than 2 points paints nothing.
void stroke(PlaneView plane, const std::vector<Pt>& path, const WidthProfile& profile, float margin);

// Moves the chroma of both cheeks towards the blush colour, weighted by the skin mask; never changes luma.
void PaintBlush(Crop& crop, const FaceGeometry& g, const std::vector<float>& skinMask, const float (&blushColor)[3],
                float amount);

// Contour darkens the cheek hollows, the sides of the nose and the jaw line; Highlight brightens the cheekbones, the
// nose bridge, the forehead and the chin. Both are weighted by the skin mask; contour is applied first.
void ContourAndHighlight(Crop& crop, const Face& face, const FaceGeometry& g, const std::vector<float>& skinMask,
                         float contour, float highlight);

// Pulls the brows towards the brow colour (65 % of the way when it is darker, 20 % when lighter) and raises the
// hair detail.
void ColorBrows(Crop& crop, const Face& face, const FaceGeometry& g, const float (&browColor)[3], float amount);

}  // namespace brivana
