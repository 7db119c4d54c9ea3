#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "plugin/gpu/GpuDevice.h"

namespace brivana {

struct GpuFaceSession {
  GpuLane* lane = nullptr;
  GpuBatch batch;     // owns the three full planes until the session ends
  GpuBuffer full[3];  // Y, Cb, Cr at w x h
  int32_t w = 0, h = 0;
  int32_t sw = 0, sh = 0;
};

GpuFaceSession* BeginFaceSteps(GpuLane& lane, const float* Y, const float* Cb, const float* Cr, int w, int h, int sw,
                               int sh, float* smallY, float* smallCb, float* smallCr) {
  auto session = std::make_unique<GpuFaceSession>();
  session->lane = &lane;
  session->w = w;
  session->h = h;
  session->sw = sw;
  session->sh = sh;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  const float* planes[3] = {Y, Cb, Cr};
  float* smalls[3] = {smallY, smallCb, smallCr};
  GpuBatch temporary;
  const GpuArgs args{w, h, sw, sh, 0.0f, 0, 0.0f, 0};
  const bool ok = [&] {
    GpuBuffer small[3];
    for (int c = 0; c < 3; ++c) {
      session->full[c] = GetBuffer(lane, session->batch, N, planes[c]);
      small[c] = GetBuffer(lane, temporary, n);
      if (!session->full[c] || !small[c]) return false;
      RunKernel(lane, kShrink, session->full[c].srv, nullptr, small[c].uav, args, sw, sh);
    }
    return ReadBack(lane, temporary, 3, small, smalls, n);
  }();
  ReleaseBatch(lane, temporary);
  if (!ok) {
    ReleaseBatch(lane, session->batch);
    return nullptr;
  }
  return session.release();
}

bool FinishFaceSteps(GpuFaceSession& session, const GpuFaceSteps& steps) {
  GpuLane& lane = *session.lane;
  const int w = session.w, h = session.h, sw = session.sw, sh = session.sh;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  const float* field = steps.field;
  const int cols = steps.cols, rows = steps.rows, spacing = std::max(1, steps.spacing);
  const float sigma = steps.sigma;
  for (int k = kFirstFaceKernel; k < kKernelCount; ++k) {
    if (!lane.kernels[k]) return false;
  }
  // The warp reads the node right of and below every pixel's cell: a field without them would be read past its
  // end, so it is refused and the CPU does the steps.
  if (field && (cols < (w - 1) / spacing + 2 || rows < (h - 1) / spacing + 2)) return false;

  GpuBatch batch;
  const bool ok = [&] {
    const GpuArgs scale{w, h, sw, sh, 0.0f, 0, 0.0f, 0};
    for (int c = 0; c < 3; ++c) {
      const GpuBuffer d = GetBuffer(lane, batch, n, steps.diff[c]);
      if (!d) return false;
      RunKernel(lane, kEnlargeAdd, d.srv, nullptr, session.full[c].uav, scale, w, h);
    }
    if (steps.skin && sigma >= 0.5f) {
      const GpuBuffer s = GetBuffer(lane, batch, n, steps.skin);
      const GpuBuffer S = GetBuffer(lane, batch, N);
      const GpuBuffer T1 = GetBuffer(lane, batch, N);
      const GpuBuffer T2 = GetBuffer(lane, batch, N);
      if (!s || !S || !T1 || !T2) return false;
      RunKernel(lane, kEnlarge, s.srv, nullptr, S.uav, scale, w, h);
      const GpuArgs blur{w, h, 0, 0, sigma, std::max(1, static_cast<int>(std::ceil(3.0f * sigma))), 0.0f, 0};
      RunKernel(lane, kBlurH, session.full[0].srv, nullptr, T1.uav, blur, w, h);
      RunKernel(lane, kBlurV, T1.srv, nullptr, T2.uav, blur, w, h);
      const GpuArgs texture{w, h, 0, 0, 0.0f, 0, steps.amount, 0};
      RunKernel(lane, kTexture, T2.srv, S.srv, session.full[0].uav, texture, w, h);
    }
    GpuBuffer results[3] = {session.full[0], session.full[1], session.full[2]};
    if (field) {
      const GpuBuffer f = GetBuffer(lane, batch, static_cast<size_t>(cols) * rows * 2, field);
      if (!f) return false;
      const GpuArgs warp{w, h, cols, rows, 0.0f, spacing, 0.0f, 0};
      for (int c = 0; c < 3; ++c) {
        results[c] = GetBuffer(lane, batch, N);
        if (!results[c]) return false;
        RunKernel(lane, kWarp, session.full[c].srv, f.srv, results[c].uav, warp, w, h);
      }
    }
    return ReadBack(lane, batch, 3, results, steps.out, N);
  }();
  ReleaseBatch(lane, batch);
  return ok;
}

void EndFaceSession(GpuFaceSession* session) {
  if (!session) return;
  ReleaseBatch(*session->lane, session->batch);
  delete session;
}

GpuFaceSession* GpuFaceBeginIn(GpuContext& context, const float* Y, const float* Cb, const float* Cr, int w, int h,
                               int sw, int sh, float* smallY, float* smallCb, float* smallCr) {
  if (sw <= 0 || sh <= 0 || w < 1 || w > kGpuMaxSide || h < 1 || h > kGpuMaxSide) return nullptr;
  if (!JobFits(context, w, h, sw, sh)) return nullptr;
  GpuLane& lane = LockLane(context);
  const std::lock_guard<std::mutex> hold(lane.lock, std::adopt_lock);
  if (!lane.faceOk) return nullptr;
  return BeginFaceSteps(lane, Y, Cb, Cr, w, h, sw, sh, smallY, smallCb, smallCr);
}

GpuFaceSession* GpuFaceBegin(const float* Y, const float* Cb, const float* Cr, int w, int h, int sw, int sh,
                             float* smallY, float* smallCb, float* smallCr) {
  if (sw <= 0 || sh <= 0 || w < 1 || w > kGpuMaxSide || h < 1 || h > kGpuMaxSide) return nullptr;
  return GpuFaceBeginIn(GetGpuContext(), Y, Cb, Cr, w, h, sw, sh, smallY, smallCb, smallCr);
}

bool GpuFaceFinish(GpuFaceSession* session, const GpuFaceSteps& steps) {
  if (!session) return false;
  const std::lock_guard<std::mutex> hold(session->lane->lock);
  // A lane whose device was removed since the session began does not run the steps: the caller redoes them on
  // the CPU. The session ends here whatever happens.
  const bool ok = session->lane->faceOk && FinishFaceSteps(*session, steps);
  EndFaceSession(session);
  return ok;
}

}  // namespace brivana
