// The per-face retouch: one face's crop turned into its retouched form, in place.
#pragma once

#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Settings.h"
#include "plugin/retouch/Crop.h"

namespace brivana {

// Retouches the face whose ten feature point sets are in crop coordinates. Faces narrower than 24 pixels of the
// full-resolution frame are left alone (resolution: the crop's size over full size, below 1 in previews); faces 600
// pixels wide or wider are retouched on a copy reduced to a face width of 480 pixels, and the difference that made is
// enlarged back onto the crop, followed by the pore texture at full resolution.
void RetouchFace(Crop& crop, const Face& face, const Settings& settings, float resolution = 1.0f);

// The retouch steps at the crop's own size, in their fixed order. When maskOut is given it receives the feathered
// skin mask (width * height values), replacing its content.
void RetouchCore(Crop& crop, const Face& face, const Settings& settings, std::vector<float>* maskOut);

}  // namespace brivana
