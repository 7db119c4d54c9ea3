// What the rest of the effect asks of the GPU context. Every call declines (false, null, -1) when the context has
// no lanes, which is the case on any machine without a usable Direct3D 11 GPU; callers then run the CPU arithmetic.
#pragma once

#include <cstdint>

namespace brivana {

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

// Adds the enlarged sw x sh differences to the kept planes, applies the pores (skin mask at sw x sh, or null) and
// the reshape field (cols x rows (x, y) pairs, node spacing in pixels, or null), and reads the w x h planes back.
// Always frees the session; false (also for a null session) means the caller redoes these steps on the CPU.
bool GpuFaceFinish(GpuFaceSession* session, const float* dY, const float* dCb, const float* dCr, const float* skin,
                   float amount, float sigma, const float* field, int cols, int rows, int spacing, float* outY,
                   float* outCb, float* outCr);

}  // namespace brivana
