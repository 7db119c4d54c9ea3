// Helpers of the GPU tests: random planes, differences, a lane of the process-wide context, and one kernel run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "D3D11Standin.h"
#include "plugin/gpu/GpuDevice.h"

namespace brivana::gputest {

inline std::vector<float> RandomPlane(size_t n, uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
  std::vector<float> p(n);
  uint32_t s = seed;
  for (float& v : p) {
    s = s * 1664525u + 1013904223u;
    v = lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
  }
  return p;
}

// The steps of GpuFaceFinish that add the three differences and read the planes back into out; pores and reshape
// stay off until the caller sets them.
inline GpuFaceSteps AddSteps(const float* dY, const float* dCb, const float* dCr, float* outY, float* outCb,
                             float* outCr) {
  GpuFaceSteps steps;
  const float* diff[3] = {dY, dCb, dCr};
  float* out[3] = {outY, outCb, outCr};
  for (int c = 0; c < 3; ++c) {
    steps.diff[c] = diff[c];
    steps.out[c] = out[c];
  }
  return steps;
}

// Largest |a - b| / max(1, |b|), or |a - b| when absolute; infinity for a size mismatch or a value that is not a
// number.
inline float MaxDiff(const std::vector<float>& a, const std::vector<float>& b, bool relative = false) {
  if (a.size() != b.size()) return INFINITY;
  float d = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    float e = std::fabs(a[i] - b[i]);
    if (relative) e /= std::max(1.0f, std::fabs(b[i]));
    if (!(e <= d)) d = std::isnan(e) ? INFINITY : e;
  }
  return d;
}

// A clock for the pools that moves only when a test moves it, so that no size class turns idle while a slow
// (sanitised) run goes on.
struct TestClock {
  static inline int64_t now = 0;
  static int64_t Now() { return now; }
};

inline void UseTestClock(GpuContext& context) {
  for (GpuLane* lane : context.lanes) lane->now = &TestClock::Now;
}

// A lane of a context, locked for the life of the holder.
struct HeldLane {
  explicit HeldLane(GpuContext& context) : lane(LockLane(context)) {}
  ~HeldLane() { lane.lock.unlock(); }
  HeldLane(const HeldLane&) = delete;
  HeldLane& operator=(const HeldLane&) = delete;
  GpuLane& lane;
};

// Runs one kernel: A and B uploaded when given, O starting as `out` (its size is the output size), the grid
// gx x gy; the read-back O, or an empty plane when the lane failed.
inline std::vector<float> RunOne(GpuLane& lane, int kernel, const std::vector<float>* a, const std::vector<float>* b,
                                 std::vector<float> out, const GpuArgs& args, int gx, int gy) {
  GpuBatch batch;
  const GpuBuffer A = a ? GetBuffer(lane, batch, a->size(), a->data()) : GpuBuffer{};
  const GpuBuffer B = b ? GetBuffer(lane, batch, b->size(), b->data()) : GpuBuffer{};
  const GpuBuffer O = GetBuffer(lane, batch, out.size(), out.data());
  bool ok = O && (!a || A) && (!b || B);
  if (ok) {
    RunKernel(lane, kernel, a ? A.srv : nullptr, b ? B.srv : nullptr, O.uav, args, gx, gy);
    float* dst = out.data();
    ok = ReadBack(lane, batch, 1, &O, &dst, out.size());
  }
  ReleaseBatch(lane, batch);
  return ok ? out : std::vector<float>();
}

}  // namespace brivana::gputest
