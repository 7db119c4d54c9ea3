// Pieces shared by the eye, mouth and makeup steps: a target colour in Y Cb Cr, a blurred copy of a plane, the mean
// of a plane under a mask, and safe pixel indices from float coordinates.
#pragma once

#include <cmath>
#include <vector>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/Crop.h"
#include "plugin/services/Parallel.h"

namespace brivana::pm {

// A colour of the controls (r, g, b in 0..1) as the luma and chroma it pulls pixels towards.
struct ColorTarget {
  float Yc = 0, CbT = 0, CrT = 0;
};

inline ColorTarget TargetOf(const float (&rgb)[3]) {
  ColorTarget t;
  RgbToYCbCr(rgb[0], rgb[1], rgb[2], t.Yc, t.CbT, t.CrT);
  return t;
}

inline std::vector<float> Blurred(const std::vector<float>& src, int w, int h, float sigma) {
  std::vector<float> dst;
  blurMany({BlurJob{&src, &dst, sigma}}, w, h);
  return dst;
}

// Mean of values where mask > threshold, or fallback where there is no such pixel. Rows are summed on their own and
// then added in row order, so the result does not depend on how the rows were shared out.
inline float MeanWhere(const std::vector<float>& values, const std::vector<float>& mask, float threshold, int w, int h,
                       float fallback) {
  std::vector<float> sums(static_cast<size_t>(h), 0.0f);
  std::vector<int> counts(static_cast<size_t>(h), 0);
  ParallelRows(h, [&](int y) {
    const size_t row = static_cast<size_t>(y) * w;
    float s = 0;
    int c = 0;
    for (int x = 0; x < w; ++x) {
      if (mask[row + x] > threshold) {
        s += values[row + x];
        ++c;
      }
    }
    sums[y] = s;
    counts[y] = c;
  });
  float sum = 0;
  long long count = 0;
  for (int y = 0; y < h; ++y) {
    sum += sums[y];
    count += counts[y];
  }
  return count > 0 ? sum / static_cast<float>(count) : fallback;
}

// int() of a coordinate, first held inside [-1, limit + 1] so that a point far outside the crop (or not a number)
// cannot overflow the conversion; callers clamp the result to the crop, which gives what plain truncation would.
inline int IndexClamped(float v, int limit) {
  return static_cast<int>(std::fmin(std::fmax(v, -1.0f), static_cast<float>(limit) + 1.0f));
}

}  // namespace brivana::pm
