// The one process-wide GPU context, shared by the blur batches and the face steps of this folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivana {

// One Direct3D 11 device on the chosen adapter with its kernels, buffer pools and lock. Lanes are made only by
// the Direct3D 11 context creation.
struct GpuLane;

struct GpuContext {
  std::vector<GpuLane*> lanes;  // 0 to 4, empty = no GPU; owned, and like the context never freed
  int32_t adapterIndex = -1;    // DXGI enumeration index of the chosen adapter
  std::atomic<uint32_t> nextLane{0};
  std::atomic<size_t> pooledBytes{0};  // held in the pools of all lanes together, within one lane's budget
};

// Creates the context on the first call (once, thread-safe) and returns it.
GpuContext& GetGpuContext();

// Largest plane side a GPU batch or face session accepts.
constexpr int kGpuMaxSide = 16384;

}  // namespace brivana
