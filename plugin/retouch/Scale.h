// Resizing of float planes between the full crop and a reduced working size, and the spare planes the retouch
// primitives draw their temporaries from.
#pragma once

#include <cstddef>
#include <vector>

namespace brivana {

// A plane of n values whose contents are unspecified (the caller overwrites all of them), taken from the planes
// given back by any thread when one is large enough; no other thread holds it meanwhile. A fresh plane costs a
// page fault for every 4 KB the first time it is written (the allocator hands large blocks back to the system when
// they are freed), which costs more than a blur of it.
std::vector<float> takePlane(size_t n);

// As takePlane, with every value 0. A spare plane is cleared through the worker pool; a fresh one comes zeroed.
std::vector<float> takeZeroPlane(size_t n);

// Keeps p's storage for a later takePlane, up to a bound on what the process keeps; p is left empty.
void givePlane(std::vector<float>& p);

// Returns every spare plane to the system.
void freeSparePlanes();

// Area-average down-scale of a w x h plane to dw x dh. Every output pixel averages at least one source pixel, so
// growing a side repeats pixels.
std::vector<float> shrink(const std::vector<float>& src, int w, int h, int dw, int dh);

// Bilinear, pixel-centre aligned resize of a sw x sh plane to w x h. Shrinking with it samples, it does not average.
std::vector<float> enlarge(const std::vector<float>& src, int sw, int sh, int w, int h);

// As enlarge, into dst (resized to w * h), reusing its storage: a fresh full-size plane costs more in page faults
// than the interpolation itself.
void enlargeInto(const std::vector<float>& src, int sw, int sh, int w, int h, std::vector<float>& dst);

// The final step of a mask-normalised blur done at a reduced size, in one pass: dsts[j] = enlarge(planes[j]) *
// (1 / max(1e-4, enlarge(mask))), all sw x sh to w x h, with the arithmetic of enlargeInto followed by that
// division, so the bits are those of the two steps apart. The enlarged mask is never stored. Every plane holds
// sw * sh values, every destination w * h.
void enlargeNormalisedInto(const float* mask, const float* const* planes, float* const* dsts, int count, int sw, int sh,
                           int w, int h);

}  // namespace brivana
