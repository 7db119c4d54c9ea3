// Eyeshadow, eyeliner and lashes. Each eye's upper lid (a polyline from the inner to the outer corner) carries all
// three: shadow bands raised above the lid towards the brow, a liner along the outer part of the lid ending in a
// wing, and a lash line just above the lid. The masks of both eyes are collected first and then applied, in the
// order eyeshadow, lashes, eyeliner; none of them covers the eye itself.
#pragma once

#include "plugin/faces/Face.h"
#include "plugin/retouch/Settings.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/SkinMask.h"

namespace brivana {

// Uses eyeshadow with eyeshadowColor, eyeliner and lashes from the settings; does nothing when none is above 0. An
// eye whose outline gives a lid of fewer than 3 points gets no makeup; the shadow of an eye also needs more than 2
// points of its brow. The shadow's luma follows how the colour compares with the face's skin (stats.meanY).
void PaintEyeMakeup(Crop& crop, const Face& face, const FaceGeometry& g, const SkinStats& stats,
                    const Settings& settings);

}  // namespace brivana
