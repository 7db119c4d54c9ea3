#include <memory>

#include "plugin/gpu/Gpu.h"
#include "plugin/gpu/GpuContext.h"

namespace brivana {

// The lane and sizes of one face between its two calls. The full planes it keeps on the GPU come with the
// Direct3D 11 buffers.
struct GpuFaceSession {
  GpuLane* lane = nullptr;
  int32_t w = 0, h = 0;
  int32_t sw = 0, sh = 0;
};

GpuFaceSession* GpuFaceBegin(const float* /*Y*/, const float* /*Cb*/, const float* /*Cr*/, int w, int h, int sw,
                             int sh, float* /*smallY*/, float* /*smallCb*/, float* /*smallCr*/) {
  if (sw <= 0 || sh <= 0 || w < 1 || w > kGpuMaxSide || h < 1 || h > kGpuMaxSide) return nullptr;
  GpuContext& context = GetGpuContext();
  if (context.lanes.empty()) return nullptr;
  // Lanes exist only with the Direct3D 11 kernels, which this build does not have: no lane runs the face steps.
  return nullptr;
}

bool GpuFaceFinish(GpuFaceSession* session, const float* /*dY*/, const float* /*dCb*/, const float* /*dCr*/,
                   const float* /*skin*/, float /*amount*/, float /*sigma*/, const float* /*field*/, int /*cols*/,
                   int /*rows*/, int /*spacing*/, float* /*outY*/, float* /*outCb*/, float* /*outCr*/) {
  // The session ends here whatever happens.
  const std::unique_ptr<GpuFaceSession> owned(session);
  if (!owned) return false;
  // A session's lane has the face steps switched off when no Direct3D 11 kernels exist to run them.
  return false;
}

}  // namespace brivana
