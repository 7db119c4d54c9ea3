// What the rest of the effect asks of the GPU context. Every call declines (false, -1) when the context has no
// lanes, which is the case on any machine without a usable Direct3D 11 GPU; callers then run the CPU arithmetic.
#pragma once

namespace brivana {

// DXGI adapter index of the GPU the lanes run on, or -1 when there are none. Face finding hands it to DirectML.
int GpuAdapterIndex();

}  // namespace brivana
