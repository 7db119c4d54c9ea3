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

// The constant buffer of every kernel (register b0); fields a kernel does not use are 0. Shrink is the exception:
// RunKernel hands it the CPU's ratios w / sw and h / sh in sigma and amount, which it has no other use for.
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
  // The pools' rule: all lanes of a context together keep at most one budget (pooledTotal), and a size class that
  // no job of its lane has given back for kPoolIdleMicroseconds is freed when a job next starts on any lane or
  // ends on this one. Idle buffers would otherwise hold up to four budgets of video memory that the host's own
  // GPU work needs, and sizes no longer asked for (faces move, crops change size) would fill the pools.
  std::atomic<size_t>* pooledTotal = nullptr;                   // the context's; null for a lane of its own
  std::unordered_map<size_t, int64_t> bufferUsed, stagingUsed;  // when each class was last given back
  int64_t (*now)() = nullptr;   // monotonic microseconds; the platform clock unless a test sets its own
  size_t maxResourceBytes = 0;  // the adapter's largest buffer: min(max(128, DedicatedVideoMemory / 4 in MB), 2048) MB
};

// Pool size classes: structured buffers in whole multiples of 65536 floats, staging buffers in 256 KiB steps.
constexpr size_t kBufferClass = 65536;
constexpr size_t kStagingClass = 262144;
constexpr size_t kMaxPoolBudget = 402653184;  // 384 MiB
constexpr int64_t kPoolIdleMicroseconds = 30 * 1000000;

// What Direct3D 11 refuses, checked before it is asked: a buffer of more than 2^27 elements, a buffer over the
// adapter's resource size limit, more than 65535 thread groups in a dimension of a dispatch.
constexpr size_t kMaxBufferElements = static_cast<size_t>(1) << D3D11_REQ_BUFFER_RESOURCE_TEXEL_COUNT_2_TO_EXP;
constexpr int kMaxGroups = D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION;
size_t MaxResourceBytes(uint64_t dedicatedVideoMemory);
// True when a working buffer of count floats, and the staging buffer that reads it back, can be made on a lane
// with this resource limit.
bool BufferFits(size_t count, size_t maxResourceBytes);
// True when a kernel grid of gx x gy threads takes at most 65535 groups of 16 x 16 in each dimension.
bool GridFits(int gx, int gy);
// True when every buffer and grid of a job at w x h with a reduced size sw x sh fits the context's lanes.
bool JobFits(const GpuContext& context, int w, int h, int sw, int sh);

// Fills a context: adapter, compiler, kernels, lanes and the self-tests. GetGpuContext calls it once; tests call it
// on contexts of their own.
void CreateGpuContext(GpuContext& context);
// Frees everything a context holds and leaves it without lanes. The process-wide context is never released.
void ReleaseGpuContext(GpuContext& context);

// Picks a lane round-robin, preferring one that is free, and returns it locked.
GpuLane& LockLane(GpuContext& context);

// An empty buffer when it cannot be made, also when it would break a limit above (nothing is asked then). A
// creation that fails on a removed device switches the lane off for good.
GpuBuffer GetBuffer(GpuLane& lane, GpuBatch& batch, size_t count, const float* data = nullptr);
// False, with nothing dispatched, when the grid does not fit.
bool RunKernel(GpuLane& lane, int kernel, ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b,
               ID3D11UnorderedAccessView* o, const GpuArgs& args, int gx, int gy);
bool ReadBack(GpuLane& lane, GpuBatch& batch, int n, const GpuBuffer* buffers, float* const* dsts, size_t count);
void ReleaseBatch(GpuLane& lane, GpuBatch& batch);
// Frees the lane's size classes that have been idle for kPoolIdleMicroseconds; the caller holds the lane.
void TrimIdlePools(GpuLane& lane);

// The blur batch on a locked lane (sizes already checked, sw and sh at least 1).
bool RunBlurBatch(GpuLane& lane, int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh);

// The face session steps on a locked lane, whatever its faceOk says. FinishFaceSteps leaves the session's own
// batch to the caller.
GpuFaceSession* BeginFaceSteps(GpuLane& lane, const float* Y, const float* Cb, const float* Cr, int w, int h, int sw,
                               int sh, float* smallY, float* smallCb, float* smallCr);
bool FinishFaceSteps(GpuFaceSession& session, const GpuFaceSteps& steps);
// Gives the session's planes back to its lane's pools and frees it; the caller holds the lane.
void EndFaceSession(GpuFaceSession* session);

// The public calls against a given context rather than the process-wide one.
bool GpuBlurJobsIn(GpuContext& context, int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh);
GpuFaceSession* GpuFaceBeginIn(GpuContext& context, const float* Y, const float* Cb, const float* Cr, int w, int h,
                               int sw, int sh, float* smallY, float* smallCb, float* smallCr);

// The exact Gaussian the blur self-test compares with: separable, kernel half-width max(1, ceil(3 sigma)), edges
// clamped; a copy below sigma 0.5.
std::vector<float> GaussRef(const std::vector<float>& src, int w, int h, float sigma);

// The area-average down-scale and the bilinear, pixel-centre aligned up-scale the reduced-size steps are checked
// against: the arithmetic of the retouch's shrink and enlarge, written plainly, so the GPU layer needs nothing from
// the retouch. Sizes at least 1.
std::vector<float> ShrinkRef(const std::vector<float>& src, int w, int h, int dw, int dh);
std::vector<float> EnlargeRef(const std::vector<float>& src, int sw, int sh, int w, int h);

// The bilinear field resampling of the reshape warp on one plane: offsets of cols x rows nodes, spacing apart.
std::vector<float> WarpRef(const std::vector<float>& src, int w, int h, const std::vector<float>& field, int cols,
                           int rows, int spacing);

// Self-tests against the CPU arithmetic, run on lane 0 while the context is made.
bool BlurSelfTest(GpuLane& lane);
bool FaceSelfTest(GpuLane& lane);

}  // namespace brivana
