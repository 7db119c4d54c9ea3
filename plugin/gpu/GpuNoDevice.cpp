// The GPU context of builds without Direct3D 11 (Linux): it never gets a lane, so every GPU step declines and the
// callers run the CPU arithmetic.
#include "plugin/gpu/Gpu.h"
#include "plugin/gpu/GpuContext.h"

namespace brivana {

GpuContext& GetGpuContext() {
  static GpuContext* context = new GpuContext();
  return *context;
}

int GpuAdapterIndex() { return -1; }

bool GpuBlurJobs(int, const GpuBlurJob*, int, int, int, int) { return false; }

bool GpuBlurPlanes(int, const float**, float**, const float*, int, int) { return false; }

GpuFaceSession* GpuFaceBegin(const float*, const float*, const float*, int, int, int, int, float*, float*, float*) {
  return nullptr;
}

// No session can exist here, as GpuFaceBegin never makes one.
bool GpuFaceFinish(GpuFaceSession*, const GpuFaceSteps&) { return false; }

}  // namespace brivana
