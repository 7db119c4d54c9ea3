// The GPU device layer below the blur batches and the face steps: lanes, pooled buffers, kernel dispatch and
// read-back, and the once-only context creation with its two self-tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugin/gpu/Gpu.h"
#include "plugin/gpu/GpuContext.h"
#include "plugin/gpu/GpuD3D11.h"
#include "plugin/gpu/GpuKernels.h"

namespace brivana {

// A structured buffer of floats with both its views. Any of the three may be null after a failure.
struct GpuBuffer {
  ID3D11Buffer* buffer = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;
  ID3D11UnorderedAccessView* uav = nullptr;
  explicit operator bool() const { return buffer && srv && uav; }
};

// The pool buffers taken during one job, with their size keys (elements for structured buffers, bytes for
// staging buffers). ReleaseBatch gives them back.
struct GpuBatch {
  std::vector<std::pair<GpuBuffer, size_t>> buffers;
  std::vector<std::pair<ID3D11Buffer*, size_t>> staging;
};

// The constant buffer of every kernel (register b0); fields a kernel does not use are 0.
struct GpuArgs {
  int32_t w = 0, h = 0, sw = 0, sh = 0;
  float sigma = 0;
  int32_t radius = 0;
  float amount = 0;
  int32_t pad1 = 0;
};
static_assert(sizeof(GpuArgs) == 32, "the kernels read a 32-byte constant buffer");

struct GpuLane {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11ComputeShader* kernels[kKernelCount] = {};
  ID3D11Buffer* args = nullptr;
  bool blurOk = false;
  bool faceOk = false;
  std::mutex lock;
  std::unordered_map<size_t, std::vector<GpuBuffer>> bufferPool;
  std::unordered_map<size_t, std::vector<ID3D11Buffer*>> stagingPool;
  size_t pooledBytes = 0;
  size_t budget = 0;
};

// Pool size classes: structured buffers in whole multiples of 65536 floats, staging buffers in 256 KiB steps.
constexpr size_t kBufferClass = 65536;
constexpr size_t kStagingClass = 262144;
constexpr size_t kMaxPoolBudget = 402653184;  // 384 MiB

// Fills a context: adapter, compiler, kernels, lanes and the self-tests. GetGpuContext calls it once; tests call it
// on contexts of their own.
void CreateGpuContext(GpuContext& context);
// Frees everything a context holds and leaves it without lanes. The process-wide context is never released.
void ReleaseGpuContext(GpuContext& context);

// Picks a lane round-robin, preferring one that is free, and returns it locked.
GpuLane& LockLane(GpuContext& context);

GpuBuffer GetBuffer(GpuLane& lane, GpuBatch& batch, size_t count, const float* data = nullptr);
void RunKernel(GpuLane& lane, int kernel, ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b,
               ID3D11UnorderedAccessView* o, const GpuArgs& args, int gx, int gy);
bool ReadBack(GpuLane& lane, GpuBatch& batch, int n, const GpuBuffer* buffers, float* const* dsts, size_t count);
void ReleaseBatch(GpuLane& lane, GpuBatch& batch);

// The blur batch on a locked lane (sizes already checked, sw and sh at least 1).
bool RunBlurBatch(GpuLane& lane, int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh);

// The face session steps on a locked lane, whatever its faceOk says. FinishFaceSteps leaves the session's own
// batch to the caller.
GpuFaceSession* BeginFaceSteps(GpuLane& lane, const float* Y, const float* Cb, const float* Cr, int w, int h, int sw,
                               int sh, float* smallY, float* smallCb, float* smallCr);
bool FinishFaceSteps(GpuFaceSession& session, const float* dY, const float* dCb, const float* dCr, const float* skin,
                     float amount, float sigma, const float* field, int cols, int rows, int spacing, float* outY,
                     float* outCb, float* outCr);
// Gives the session's planes back to its lane's pools and frees it; the caller holds the lane.
void EndFaceSession(GpuFaceSession* session);

// The public calls against a given context rather than the process-wide one.
bool GpuBlurJobsIn(GpuContext& context, int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh);
GpuFaceSession* GpuFaceBeginIn(GpuContext& context, const float* Y, const float* Cb, const float* Cr, int w, int h,
                               int sw, int sh, float* smallY, float* smallCb, float* smallCr);

// The exact Gaussian the blur self-test compares with: separable, kernel half-width max(1, ceil(3 sigma)), edges
// clamped; a copy below sigma 0.5.
std::vector<float> GaussRef(const std::vector<float>& src, int w, int h, float sigma);

// The bilinear field resampling of the reshape warp on one plane: offsets of cols x rows nodes, spacing apart.
std::vector<float> WarpRef(const std::vector<float>& src, int w, int h, const std::vector<float>& field, int cols,
                           int rows, int spacing);

// Self-tests against the CPU arithmetic, run on lane 0 while the context is made.
bool BlurSelfTest(GpuLane& lane);
bool FaceSelfTest(GpuLane& lane);

}  // namespace brivana
