// Resizing of float planes between the full crop and a reduced working size.
#pragma once

#include <vector>

namespace brivana {

// Area-average down-scale of a w x h plane to dw x dh. Every output pixel averages at least one source pixel, so
// growing a side repeats pixels.
std::vector<float> shrink(const std::vector<float>& src, int w, int h, int dw, int dh);

// Bilinear, pixel-centre aligned resize of a sw x sh plane to w x h. Shrinking with it samples, it does not average.
std::vector<float> enlarge(const std::vector<float>& src, int sw, int sh, int w, int h);

// As enlarge, into dst (resized to w * h), reusing its storage: a fresh full-size plane costs more in page faults
// than the interpolation itself.
void enlargeInto(const std::vector<float>& src, int sw, int sh, int w, int h, std::vector<float>& dst);

}  // namespace brivana
