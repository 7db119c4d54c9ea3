#include <vector>

#include "plugin/gpu/Gpu.h"
#include "plugin/gpu/GpuContext.h"

namespace brivana {

bool GpuBlurJobs(int /*count*/, const GpuBlurJob* /*jobs*/, int w, int h, int /*sw*/, int /*sh*/) {
  if (w < 1 || w > kGpuMaxSide || h < 1 || h > kGpuMaxSide) return false;
  GpuContext& context = GetGpuContext();
  if (context.lanes.empty()) return false;
  // Lanes exist only with the Direct3D 11 kernels, which this build does not have: nothing can run the batch.
  return false;
}

bool GpuBlurPlanes(int count, const float** srcs, float** dsts, const float* sigmas, int w, int h) {
  std::vector<GpuBlurJob> jobs(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) {
    jobs[i].src = srcs[i];
    jobs[i].dst = dsts[i];
    jobs[i].sigma = sigmas[i];
  }
  return GpuBlurJobs(count, jobs.data(), w, h, w, h);
}

}  // namespace brivana
