// The reshape warp: the fourteen face-shape sliders turned into one coarse displacement field over a face's crop,
// and the crop resampled through it.
#pragma once

#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/retouch/Settings.h"
#include "plugin/retouch/Crop.h"

namespace brivana {

// One soft control point: content near (x, y) moves by (dx, dy). Its weight at squared distance q2 from the centre
// is (1 - q2 / radius^2)^2 inside the radius and 0 outside.
struct WarpHandle {
  float x = 0, y = 0;
  float dx = 0, dy = 0;
  float radius = 0;
};

// Builds the sampling offsets of a width x height crop on a grid of cols x rows nodes, node (c, r) at crop position
// (c * spacing, r * spacing) and at index r * cols + c: output pixel (x, y) takes the input at (x + ox, y + oy).
// The grid covers the crop with at least one node to spare, and every node on or beyond the crop's last pixel row
// or column is (0, 0). The resampling map never folds the picture: its Jacobian determinant stays at least 0.25
// over the crop, whatever the sliders, and the offsets rise from the crop edge by less than a third of a pixel per
// pixel, so no source lies outside the crop. Returns false, writing nothing, when all fourteen reshape sliders are 0.
bool WarpField(int width, int height, const Face& face, const Settings& s, std::vector<Pt>& field, int& cols, int& rows,
               int& spacing);

// Resamples Y, Cb and Cr of the crop through the field of WarpField (bilinear field lookup, bilinear sample, source
// positions clamped inside the crop). Leaves the crop untouched when no reshape slider is set.
void Warp(Crop& crop, const Face& face, const Settings& s);

}  // namespace brivana
