#include "plugin/gpu/Gpu.h"

namespace brivana {

// No Direct3D 11 context is built yet, so there are no lanes.
int GpuAdapterIndex() { return -1; }

}  // namespace brivana
