#include "plugin/gpu/GpuContext.h"

#include "plugin/gpu/Gpu.h"

namespace brivana {

GpuContext& GetGpuContext() {
  // This build makes no Direct3D 11 device, so the context never gets a lane and every GPU step declines to the
  // CPU arithmetic. The context is never freed: GPU users may still run while the module unloads.
  static GpuContext* context = new GpuContext();
  return *context;
}

int GpuAdapterIndex() {
  const GpuContext& context = GetGpuContext();
  return context.lanes.empty() ? -1 : context.adapterIndex;
}

}  // namespace brivana
