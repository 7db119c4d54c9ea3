// Gaussian-like blurs of float planes: three running-box passes on the CPU, whole batches offered to the GPU first
// when the plane is large enough. Planes are row-major, stride = width; a sigma below 0.5 means a copy.
#pragma once

#include <vector>

namespace brivana {

// One blur request of a batch. The job owns neither plane; src and dst may be the same vector (blur in place).
struct BlurJob {
  const std::vector<float>* src = nullptr;
  std::vector<float>* dst = nullptr;  // resized to w * h and overwritten
  float sigma = 0;                    // pixels at the size the batch is called with
};

// dst = horizontal (boxH) or vertical (boxV) running box of width 2r + 1, edge indices clamped. dst must not be src.
void boxH(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int r);
void boxV(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int r);

// Every job's dst = three-box Gaussian of its src, all at w x h.
void blurSet(const std::vector<BlurJob>& jobs, int w, int h);

// As blurSet, but sigmas of 8 and more on planes of at least 64 x 64 run at a quarter of the size.
void blurMany(const std::vector<BlurJob>& jobs, int w, int h);

// Mask-normalised blurs: result[j][i] = blur(plane_j * mask, sigma_i) / max(1e-4, blur(mask, sigma_i)).
// Every plane and the mask hold w * h values.
std::vector<std::vector<std::vector<float>>> nblurSet(const std::vector<const std::vector<float>*>& planes,
                                                      const std::vector<float>& mask, int w, int h,
                                                      const std::vector<float>& sigmas);

}  // namespace brivana
