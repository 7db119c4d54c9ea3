// Where a face's skin is: the geometric region of the face polygon, a colour model of this face's skin learnt from
// three sample discs, and their feathered product, the skin mask.
#pragma once

#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Settings.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/PlaneView.h"

namespace brivana {

// This face's skin tone. With fewer than 21 samples the figures are the defaults and count as missing.
struct SkinStats {
  int sampleCount = 0;
  float meanY = 0.5f;
  float meanCb = 0;
  float meanCr = 0;
  float sdCb = 0;
  float sdCr = 0;
};

constexpr int kMinSkinSamples = 21;

// The face polygon (grown or shrunk by Expand), with the neck band when Include Neck is on, minus the eyes, brows
// and lips: 0 or 1 per pixel of a w x h crop.
std::vector<float> RegionMask(const Face& face, const FaceGeometry& g, const Settings& settings, int w, int h);

// Samples the crop in discs on both cheeks and the forehead, where the region mask is at least 0.5.
SkinStats SampleSkin(const Crop& crop, const std::vector<float>& regionMask, const FaceGeometry& g);

// skinMask: how much each pixel looks like this face's skin, times the region, unfeathered. colorWeight, when
// asked for, receives that likeness for every pixel of the crop (all 1 when the statistics are missing); only the
// double chin shading needs it outside the region.
void SkinColorMask(const Crop& crop, const std::vector<float>& regionMask, const SkinStats& stats, float skinColorRange,
                   std::vector<float>* colorWeight, std::vector<float>& skinMask);

// Softens the skin mask edge: sigma 0.003 to 0.053 face widths for Feather 0 to 1.
void FeatherSkinMask(PlaneView skinMask, float faceWidth, float maskFeather);

// The Show Skin Mask preview: tints the masked pixels red-violet, as part of the picture.
void TintSkinMask(Crop& crop, const std::vector<float>& skinMask);

}  // namespace brivana
