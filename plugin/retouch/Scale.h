// Resizing of float planes between the full crop and a reduced working size. The planes shrink makes come from the
// spare planes (PlanePool.h), where callers may give them back.
#pragma once

#include <cstddef>
#include <vector>

#include "plugin/retouch/PlanePool.h"
#include "plugin/retouch/PlaneView.h"

namespace brivana {

// Bilinear taps of every output index along one axis of an enlargement from sn to n samples, pixel-centre
// aligned: the two source neighbours and the weight of the second. The arithmetic of enlarge and its kin.
struct Taps {
  std::vector<int> i0, i1;
  std::vector<float> t;
};
Taps EnlargeTaps(int sn, int n);

// Area-average down-scale of a plane to dw x dh. Every output pixel averages at least one source pixel, so growing
// a side repeats pixels.
std::vector<float> shrink(ConstPlaneView src, int dw, int dh);

// Bilinear, pixel-centre aligned resize of a plane to w x h. Shrinking with it samples, it does not average.
std::vector<float> enlarge(ConstPlaneView src, int w, int h);

// As enlarge, into dst (resized to w * h), reusing its storage: a fresh full-size plane costs more in page faults
// than the interpolation itself.
// src may lie in dst.
void enlargeInto(ConstPlaneView src, int w, int h, std::vector<float>& dst);
// As enlarge, to dst's size, into dst's storage; src must not overlap dst.
void enlargeInto(ConstPlaneView src, PlaneView dst);

// The final step of a mask-normalised blur done at a reduced size, in one pass: dsts[j] = enlarge(planes[j]) *
// (1 / max(1e-4, enlarge(mask))), all sw x sh to w x h, with the arithmetic of enlargeInto followed by that
// division, so the bits are those of the two steps apart. The enlarged mask is never stored. Every plane holds
// sw * sh values, every destination w * h.
void enlargeNormalisedInto(const float* mask, const float* const* planes, float* const* dsts, int count, int sw, int sh,
                           int w, int h);

}  // namespace brivana
