// The colour steps of the per-face retouch that act on the mouth and the eyes: lip colour, teeth whitening, lip gloss,
// brighter and whiter eyes, and the iris tint. Each builds its own region from the face's feature point sets (in
// crop coordinates), softens it and changes Y, Cb and Cr in place. Each does nothing when its slider is not above 0
// or its feature has too few points.
#pragma once

#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"

namespace brivana {

// Lip chroma towards the colour's chroma, lip luma 35 % of the way towards its luma (outer lips without the open
// mouth; needs more than 3 outer-lip points).
void ColorLips(Crop& crop, const Face& face, const FaceGeometry& g, const float (&lipColor)[3], float amount);

// Inside the mouth opening, bright and nearly neutral pixels (the teeth) lose their yellow and some red and get a
// little brighter (needs more than 3 inner-lip points).
void WhitenTeeth(Crop& crop, const Face& face, const FaceGeometry& g, float amount);

// Brightens the brighter parts of the lips and a flat highlight on the lower lip, and saturates the lips a little.
void GlossLips(Crop& crop, const Face& face, const FaceGeometry& g, float amount);

// Inside both eye outlines: local contrast up with a little lift (brighten), and the parts brighter than the eye's
// mean lose their redness (whiten). Needs more than 3 points in each outline.
void BrightenEyes(Crop& crop, const Face& face, const FaceGeometry& g, float brighten, float whiten);

// Tints each iris (the ring between pupil and outer edge, without the white and the pupil) towards the colour.
// An eye is used when its outline has more than 3 points and its iris set exactly one point; only the pixels of
// the box around that iris are written.
void TintIrises(Crop& crop, const Face& face, const float (&irisColor)[3], float amount);

}  // namespace brivana
