#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plugin/gpu/GpuDevice.h"

namespace brivana {

namespace {

int BlurRadius(float sigma) { return std::max(1, static_cast<int>(std::ceil(3.0f * sigma))); }

// The buffers of one job. out is what is read back; in is the uploaded source, or the product with the weight.
struct JobBuffers {
  GpuBuffer in, out, small1, small2;
};

}  // namespace

bool RunBlurBatch(GpuLane& lane, int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh) {
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  GpuBatch batch;
  std::vector<JobBuffers> b(static_cast<size_t>(count));
  // Each distinct host plane goes up once per batch, however many jobs read it (the mask of maskedBlurs).
  std::unordered_map<const float*, GpuBuffer> uploads;
  auto upload = [&](const float* p) {
    auto it = uploads.find(p);
    if (it != uploads.end()) return it->second;
    const GpuBuffer u = GetBuffer(lane, batch, N, p);
    if (u) uploads.emplace(p, u);
    return u;
  };
  const GpuArgs full{w, h, sw, sh, 0.0f, 0, 0.0f, 0};

  const bool ok = [&] {
    for (int i = 0; i < count; ++i) {
      const GpuBlurJob& job = jobs[i];
      JobBuffers& j = b[i];
      j.in = upload(job.src);
      if (!j.in) return false;
      if (job.weight) {
        const GpuBuffer weight = upload(job.weight);
        const GpuBuffer product = GetBuffer(lane, batch, N);
        if (!weight || !product) return false;
        if (!RunKernel(lane, kMul, j.in.srv, weight.srv, product.uav, full, w, h)) return false;
        j.in = j.out = product;
      }
      if (job.reduced && job.sigma >= 0.5f) {
        j.small1 = GetBuffer(lane, batch, n);
        j.small2 = GetBuffer(lane, batch, n);
        if (!j.small1 || !j.small2) return false;
        if (!RunKernel(lane, kShrink, j.in.srv, nullptr, j.small1.uav, full, sw, sh)) return false;
      }
    }
    for (int i = 0; i < count; ++i) {
      const GpuBlurJob& job = jobs[i];
      JobBuffers& j = b[i];
      if (job.sigma < 0.5f) {
        // No blur: the source itself, or its product with the weight made above.
        if (!job.weight) j.out = GetBuffer(lane, batch, N, job.src);
        if (!j.out) return false;
        continue;
      }
      j.out = GetBuffer(lane, batch, N);
      if (!j.out) return false;
      if (job.reduced) {
        const float s = job.sigma / (static_cast<float>(w) / static_cast<float>(sw));
        const GpuArgs small{sw, sh, 0, 0, s, BlurRadius(s), 0.0f, 0};
        const GpuBuffer tmp = GetBuffer(lane, batch, n);
        if (!tmp) return false;
        if (!RunKernel(lane, kBlurH, j.small1.srv, nullptr, tmp.uav, small, sw, sh) ||
            !RunKernel(lane, kBlurV, tmp.srv, nullptr, j.small2.uav, small, sw, sh) ||
            !RunKernel(lane, kEnlarge, j.small2.srv, nullptr, j.out.uav, full, w, h)) {
          return false;
        }
      } else {
        const GpuArgs args{w, h, 0, 0, job.sigma, BlurRadius(job.sigma), 0.0f, 0};
        const GpuBuffer tmp = GetBuffer(lane, batch, N);
        if (!tmp) return false;
        if (!RunKernel(lane, kBlurH, j.in.srv, nullptr, tmp.uav, args, w, h) ||
            !RunKernel(lane, kBlurV, tmp.srv, nullptr, j.out.uav, args, w, h)) {
          return false;
        }
      }
    }
    // Only an earlier job can be divided by: its result is final by now.
    for (int k = 0; k < count; ++k) {
      const int by = jobs[k].normaliseBy;
      if (by >= 0 && by < k && !RunKernel(lane, kDivide, b[by].out.srv, nullptr, b[k].out.uav, full, w, h)) {
        return false;
      }
    }
    std::vector<GpuBuffer> outs(static_cast<size_t>(count));
    std::vector<float*> dsts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      outs[i] = b[i].out;
      dsts[i] = jobs[i].dst;
    }
    return ReadBack(lane, batch, count, outs.data(), dsts.data(), N);
  }();
  ReleaseBatch(lane, batch);
  return ok;
}

bool GpuBlurJobsIn(GpuContext& context, int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh) {
  if (w < 1 || w > kGpuMaxSide || h < 1 || h > kGpuMaxSide) return false;
  // A plane or grid Direct3D 11 would refuse is left to the CPU before the GPU is asked anything.
  if (!JobFits(context, w, h, std::max(1, sw), std::max(1, sh))) return false;
  GpuLane& lane = LockLane(context);
  const std::lock_guard<std::mutex> hold(lane.lock, std::adopt_lock);
  if (!lane.blurOk) return false;
  if (count <= 0) return true;
  if (!jobs) return false;
  return RunBlurBatch(lane, count, jobs, w, h, std::max(1, sw), std::max(1, sh));
}

bool GpuBlurJobs(int count, const GpuBlurJob* jobs, int w, int h, int sw, int sh) {
  if (w < 1 || w > kGpuMaxSide || h < 1 || h > kGpuMaxSide) return false;
  return GpuBlurJobsIn(GetGpuContext(), count, jobs, w, h, sw, sh);
}

bool GpuBlurPlanes(int count, const float** srcs, float** dsts, const float* sigmas, int w, int h) {
  std::vector<GpuBlurJob> jobs(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    jobs[i].src = srcs[i];
    jobs[i].dst = dsts[i];
    jobs[i].sigma = sigmas[i];
  }
  return GpuBlurJobs(count, jobs.data(), w, h, w, h);
}

}  // namespace brivana
