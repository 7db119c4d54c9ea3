// Gaussian-like blurs of float planes: three running-box passes on the CPU, whole batches offered to the GPU first
// when the plane is large enough. A sigma below 0.5 means a copy.
#pragma once

#include <functional>
#include <vector>

#include "plugin/retouch/PlanePool.h"
#include "plugin/retouch/PlaneView.h"

namespace brivana {

// One blur request of a batch: src and dst have the same size and may be the same plane (blur in place); the job
// owns neither. A job on a rectangle of a larger plane (stride above width) is blurred through copies of its own.
struct BlurJob {
  ConstPlaneView src;
  PlaneView dst;    // overwritten
  float sigma = 0;  // pixels at the planes' size
};

// dst = horizontal (boxH) or vertical (boxV) running box of width 2r + 1 over the plane src, edge indices clamped;
// dst is resized to src's width * height. src may lie in dst.
void boxH(ConstPlaneView src, std::vector<float>& dst, int r);
void boxV(ConstPlaneView src, std::vector<float>& dst, int r);

// Every job's dst = three-box Gaussian of its src, the jobs in order (a job may read what an earlier one wrote).
// Jobs of one size go to the GPU as one batch.
void blurSet(const std::vector<BlurJob>& jobs);

// As blurSet, but sigmas of 8 and more on planes of at least 64 x 64 run at a quarter of the size.
void blurMany(const std::vector<BlurJob>& jobs);

// The mask-normalised blurs of several planes at several sigmas, as maskedBlurs makes them. The planes go back to
// the spare planes with the record.
struct MaskedBlurs {
  int planeCount = 0, sigmaCount = 0;
  std::vector<PooledPlane> blurs;  // plane-major: plane j at sigma i is blurs[j * sigmaCount + i]

  // blur(plane * mask, sigma) / max(1e-4, blur(mask, sigma)) for the plane-th plane and the sigma-th sigma.
  const std::vector<float>& At(int plane, int sigma) const { return blurs[Index(plane, sigma)]; }
  std::vector<float>& At(int plane, int sigma) { return blurs[Index(plane, sigma)]; }
  size_t Index(int plane, int sigma) const { return static_cast<size_t>(plane) * sigmaCount + sigma; }
};

// The blurs of maskedBlurs in the form they are made in, for a step that reads every value once: forNormalisedRows
// makes their rows on demand, so the quarter-size sigmas are never enlarged into full planes and the division by
// the blurred mask is no pass of its own. The planes go back to the spare planes with the record.
struct NormalisedBlurs {
  int width = 0, height = 0;
  // The sigmas blurred at full size: blur(plane * mask, sigma), which blurredMask divides; or, when normalised is
  // set (the GPU made them), the final values of every sigma. Empty planes for the sigmas blurred reduced.
  MaskedBlurs full;
  std::vector<PooledPlane> blurredMask;  // blur(mask, sigma) for each sigma blurred at full size
  bool normalised = false;
  // The sigmas blurred at a quarter of the size, smallWidth x smallHeight: for the r-th of reducedSigmas, small
  // holds from element r * (planes + 1) on its blurred mask, then the blurs of each plane times the mask.
  int smallWidth = 0, smallHeight = 0;
  std::vector<int> reducedSigmas;
  std::vector<PooledPlane> small;
};

NormalisedBlurs normalisedBlurs(const std::vector<ConstPlaneView>& planes, ConstPlaneView mask,
                                const std::vector<float>& sigmas);

// Calls row(y, x0, values) for the rows y that need values, from the worker pool (the rows of a band in order, bands
// at the same time): values[plane * sigmas + sigma] points at row y of maskedBlurs' At(plane, sigma), bit for bit
// from column x0 on. A row needs values from its first column where need is above 0 on (so NaN needs none), and
// the rows of a band of kEnlargeBand share the smallest such column; a band where need is nowhere above 0 is left out.
// The values are valid during the call only. A need of another size than the blurs' gets no call.
void forNormalisedRows(const NormalisedBlurs& blurs, ConstPlaneView need,
                       const std::function<void(int, int, const float* const*)>& row);

// Mask-normalised blurs: At(j, i) = blur(plane_j * mask, sigma_i) / max(1e-4, blur(mask, sigma_i)), so that values
// outside the mask do not bleed into the blur. The planes and the mask are whole planes (stride = width) of one size.
MaskedBlurs maskedBlurs(const std::vector<ConstPlaneView>& planes, ConstPlaneView mask,
                        const std::vector<float>& sigmas);

}  // namespace brivana
