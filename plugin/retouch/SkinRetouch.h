// The skin steps of the per-face retouch. Each works in place on the crop's planes, weighted by the skin masks, with
// every size a multiple of the face width so that the look does not depend on the face's size in pixels.
#pragma once

#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/SkinMask.h"

namespace brivana {

// Pulls highlights (pixels brighter than the local skin average) down to the surrounding level and colour.
// Runs on the region mask, before the skin is sampled.
void RemoveShine(Crop& crop, const std::vector<float>& regionMask, float faceWidth, float amount);

// Replaces the fine-scale content of small red or dark spots by the coarse content around them.
void RemoveSpots(Crop& crop, const std::vector<float>& skinMask, float faceWidth, float amount);

// One frequency-separation step: smooth removes the middle band, texture scales the finest band (pores), and
// evenSkinTone pulls the coarse colour (fully) and luma (by 15 %) towards a very coarse average.
void SmoothSkin(Crop& crop, const std::vector<float>& skinMask, float faceWidth, float smooth, float texture,
                float evenSkinTone);

// Moves the luma of the skin towards 1 by up to 12 % and takes up to 15 % of its colour away.
void BrightenSkin(Crop& crop, const std::vector<float>& skinMask, float amount);

// Lifts the area under each eye towards the face's mean skin luma (never darker) and half-way to its skin colour.
// Needs real skin statistics; does nothing with fewer than 21 samples.
void LiftDarkCircles(Crop& crop, const Face& face, const FaceGeometry& g, const SkinStats& stats, float amount);

// Lifts the shadows of the skin-coloured band under the jaw line towards the band's local level.
void ShadeDoubleChin(Crop& crop, const Face& face, const FaceGeometry& g, const std::vector<float>& colorWeight,
                     float amount);

}  // namespace brivana
