// What the rest of the effect asks of the GPU context. Every call declines (false, null, -1) when the context has
// no lanes, which is the case on any machine without a usable Direct3D 11 GPU; callers then run the CPU arithmetic.
#pragma once

#include <cstdint>

namespace brivana {

// Below this many pixels (w * h) a GPU round trip costs more than the CPU work: the retouch offers its blurs and
// face steps to the GPU only from this size on.
constexpr int64_t kGpuMinPixels = 40000;

// DXGI adapter index of the GPU the lanes run on, or -1 when there are none. Face finding hands it to DirectML.
int GpuAdapterIndex();

// One request of a GPU blur batch. Planes are host memory of w * h floats.
struct GpuBlurJob {
  const float* src = nullptr;
  const float* weight = nullptr;  // when given, src is multiplied by it element by element before the blur
  float* dst = nullptr;           // overwritten
  float sigma = 0;                // pixels at full size; below 0.5 means no blur
  int32_t normaliseBy = -1;       // an earlier job whose result this one is divided by (floor 1e-4); -1 for none
  bool reduced = false;           // blur at sw x sh instead of w x h
};

// Runs a blur batch on one GPU lane. True when every dst holds its result; false when the GPU declined or failed,
// and the caller then computes the planes on the CPU (dst planes may be partly written).
bool GpuBlurJobs(int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh);

// A plain Gaussian of each plane at one size, through GpuBlurJobs.
bool GpuBlurPlanes(int count, const float** srcs, float** dsts, const float* sigmas, int w, int h);

// The full-resolution planes of one face kept on the GPU between GpuFaceBegin and GpuFaceFinish.
struct GpuFaceSession;

// Uploads the three w x h crop planes and fills the three sw x sh outputs with their shrunk copies. Null when the
// GPU declines; the caller then shrinks on the CPU and stays on the CPU path.
GpuFaceSession* GpuFaceBegin(const float* Y, const float* Cb, const float* Cr, int w, int h, int sw, int sh,
                             float* smallY, float* smallCb, float* smallCr);

// What GpuFaceFinish does to the kept planes of a session, and where the finished planes go.
struct GpuFaceSteps {
  const float* diff[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr differences at sw x sh, added enlarged
  const float* skin = nullptr;                         // pores: the skin mask at sw x sh, or null for no pores
  float amount = 0;                                    // pores: Settings.texture - 1
  float sigma = 0;                                     // pores: blur sigma in pixels at w x h; below 0.5 no pores
  const float* field = nullptr;  // reshape: cols x rows (x, y) offset pairs, or null for no reshape
  int32_t cols = 0, rows = 0;
  int32_t spacing = 0;                          // reshape: node spacing in pixels, raised to at least 1
  float* out[3] = {nullptr, nullptr, nullptr};  // the finished Y, Cb, Cr at w x h
};

// Adds the enlarged differences to the kept planes, applies the pores and the reshape field, and reads the planes
// back. Always frees the session; false (also for a null session) means the caller redoes these steps on the CPU.
bool GpuFaceFinish(GpuFaceSession* session, const GpuFaceSteps& steps);

}  // namespace brivana
