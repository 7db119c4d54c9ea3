#include "plugin/retouch/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plugin/gpu/Gpu.h"
#include "plugin/retouch/Scale.h"
#include "plugin/services/Parallel.h"

namespace brivana {

namespace {

// Below this many pixels a GPU round trip costs more than the CPU blur.
constexpr int64_t kGpuMinPixels = 40000;
// Sigmas from here on (on planes of at least 64 x 64) are blurred at a quarter of the size in each direction.
constexpr float kQuarterSigma = 8.0f;
// Columns one vertical box chunk walks together: the inner loop then runs along a row, which vectorises.
constexpr int kColumnGroup = 32;

bool Blurs(float sigma) { return sigma >= 0.5f; }  // false for NaN too: such a job is a copy

bool QuarterSize(int w, int h, float sigma) { return w >= 64 && h >= 64 && sigma >= kQuarterSigma; }

// The widths of three box passes whose sum approximates a Gaussian of this sigma (the boxes-for-Gaussian rule):
// m passes of the largest odd width wl not above the ideal width, the rest of wl + 2, with m chosen to match the
// variance. Float arithmetic, so the widths are the same on every compiler.
void BoxWidths(float sigma, int widths[3]) {
  const float s2 = sigma * sigma;
  const float ideal = std::sqrt(12.0f * s2 / 3.0f + 1.0f);
  int wl = (int)std::floor(ideal);
  if (wl % 2 == 0) --wl;
  const float wlf = (float)wl;
  const int m = (int)std::round((12.0f * s2 - 3.0f * wlf * wlf - 12.0f * wlf - 9.0f) / (-4.0f * wlf - 4.0f));
  for (int i = 0; i < 3; ++i) widths[i] = i < m ? wl : wl + 2;
}

// Rows of a horizontal running box, R rows at once: each row's sum is a chain of dependent additions, so walking
// several rows side by side keeps the processor busy. The sum is carried along each row; the middle stretch, where
// neither end of the window is clamped, skips the clamping.
template <int R>
void BoxRows(const float* s, float* d, int w, int r, float scale) {
  float sum[R];
  for (int i = 0; i < R; ++i) sum[i] = 0;
  for (int k = -r; k <= r; ++k) {
    const int c = std::min(std::max(k, 0), w - 1);
    for (int i = 0; i < R; ++i) sum[i] += s[(size_t)i * w + c];
  }
  int x = 0;
  const int leftEnd = std::min(w, r);
  for (; x < leftEnd; ++x) {
    const int add = std::min(w - 1, x + r + 1);
    for (int i = 0; i < R; ++i) {
      const float* row = s + (size_t)i * w;
      d[(size_t)i * w + x] = scale * sum[i];
      sum[i] += row[add] - row[0];
    }
  }
  const int middleEnd = w - 1 - r;
  for (; x < middleEnd; ++x) {
    for (int i = 0; i < R; ++i) {
      const float* row = s + (size_t)i * w;
      d[(size_t)i * w + x] = scale * sum[i];
      sum[i] += row[x + r + 1] - row[x - r];
    }
  }
  for (; x < w; ++x) {
    const int sub = std::max(0, x - r);
    for (int i = 0; i < R; ++i) {
      const float* row = s + (size_t)i * w;
      d[(size_t)i * w + x] = scale * sum[i];
      sum[i] += row[w - 1] - row[sub];
    }
  }
}

// Columns [x0, x1) of a vertical running box, walked row by row with one running sum per column.
void BoxColumns(const float* s, float* d, int w, int h, int r, float scale, int x0, int x1) {
  float sum[kColumnGroup];
  const int n = x1 - x0;
  for (int j = 0; j < n; ++j) sum[j] = 0;
  for (int k = -r; k <= r; ++k) {
    const float* row = s + (size_t)std::min(std::max(k, 0), h - 1) * w + x0;
    for (int j = 0; j < n; ++j) sum[j] += row[j];
  }
  for (int y = 0; y < h; ++y) {
    float* out = d + (size_t)y * w + x0;
    const float* add = s + (size_t)std::min(h - 1, y + r + 1) * w + x0;
    const float* sub = s + (size_t)std::max(0, y - r) * w + x0;
    for (int j = 0; j < n; ++j) {
      out[j] = scale * sum[j];
      sum[j] += add[j] - sub[j];
    }
  }
}

// Three box passes of the widths for sigma, in place on p, with scratch as the intermediate plane.
void BoxBlur(std::vector<float>& p, std::vector<float>& scratch, int w, int h, float sigma) {
  int widths[3];
  BoxWidths(sigma, widths);
  for (int width : widths) {
    if (width < 3) continue;  // a box of width 1 changes nothing
    const int r = (width - 1) / 2;
    boxH(p, scratch, w, h, r);
    boxV(scratch, p, w, h, r);
  }
}

}  // namespace

void boxH(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int r) {
  if (w <= 0 || h <= 0) return;
  if (&src == &dst) {  // the running sum reads pixels the row has already overwritten
    const std::vector<float> copy(src);
    boxH(copy, dst, w, h, r);
    return;
  }
  dst.resize((size_t)w * h);
  if (r <= 0) {
    std::copy(src.begin(), src.begin() + (size_t)w * h, dst.begin());
    return;
  }
  const float scale = 1.0f / (float)(2 * r + 1);
  const float* s = src.data();
  float* d = dst.data();
  constexpr int kRows = 4;
  ParallelRows((h + kRows - 1) / kRows, [=](int g) {
    const int y0 = g * kRows, y1 = std::min(h, y0 + kRows);
    if (y1 - y0 == kRows) {
      BoxRows<kRows>(s + (size_t)y0 * w, d + (size_t)y0 * w, w, r, scale);
    } else {
      for (int y = y0; y < y1; ++y) BoxRows<1>(s + (size_t)y * w, d + (size_t)y * w, w, r, scale);
    }
  });
}

void boxV(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int r) {
  if (w <= 0 || h <= 0) return;
  if (&src == &dst) {
    const std::vector<float> copy(src);
    boxV(copy, dst, w, h, r);
    return;
  }
  dst.resize((size_t)w * h);
  if (r <= 0) {
    std::copy(src.begin(), src.begin() + (size_t)w * h, dst.begin());
    return;
  }
  const float scale = 1.0f / (float)(2 * r + 1);
  const float* s = src.data();
  float* d = dst.data();
  const int groups = (w + kColumnGroup - 1) / kColumnGroup;
  ParallelRows(groups, [=](int g) {
    const int x0 = g * kColumnGroup;
    BoxColumns(s, d, w, h, r, scale, x0, std::min(w, x0 + kColumnGroup));
  });
}

void blurSet(const std::vector<BlurJob>& jobs, int w, int h) {
  std::vector<const BlurJob*> blurs;
  for (const BlurJob& job : jobs) {
    if (!Blurs(job.sigma)) {
      if (job.dst != job.src) *job.dst = *job.src;
      continue;
    }
    job.dst->resize(job.src->size());
    blurs.push_back(&job);
  }
  if (blurs.empty()) return;

  if ((int64_t)w * h >= kGpuMinPixels) {
    std::vector<const float*> srcs;
    std::vector<float*> dsts;
    std::vector<float> sigmas;
    for (const BlurJob* job : blurs) {
      srcs.push_back(job->src->data());
      dsts.push_back(job->dst->data());
      sigmas.push_back(job->sigma);
    }
    if (GpuBlurPlanes((int)blurs.size(), srcs.data(), dsts.data(), sigmas.data(), w, h)) return;
  }

  // Each job is blurred in its own destination, which first takes a copy of the source (unless it is the source).
  std::vector<float> scratch((size_t)w * h);
  for (const BlurJob* job : blurs) {
    if (job->dst != job->src) *job->dst = *job->src;
    BoxBlur(*job->dst, scratch, w, h, job->sigma);
  }
}

void blurMany(const std::vector<BlurJob>& jobs, int w, int h) {
  if (w <= 0 || h <= 0) return;
  for (const BlurJob& job : jobs) job.dst->resize((size_t)w * h);
  const int sw = std::max(1, w / 4), sh = std::max(1, h / 4);

  if ((int64_t)w * h >= kGpuMinPixels && !jobs.empty()) {
    std::vector<GpuBlurJob> gpu;
    gpu.reserve(jobs.size());
    for (const BlurJob& job : jobs) {
      GpuBlurJob g;
      g.src = job.src->data();
      g.dst = job.dst->data();
      g.sigma = job.sigma;
      g.reduced = QuarterSize(w, h, job.sigma);
      gpu.push_back(g);
    }
    if (GpuBlurJobs((int)gpu.size(), gpu.data(), w, h, sw, sh)) return;
  }

  std::vector<BlurJob> full;
  std::vector<const BlurJob*> reduced;
  for (const BlurJob& job : jobs) {
    if (sw >= 16 && sh >= 16 && job.sigma >= kQuarterSigma) {
      reduced.push_back(&job);
    } else {
      full.push_back(job);
    }
  }
  blurSet(full, w, h);
  if (reduced.empty()) return;

  const int count = (int)reduced.size();
  std::vector<std::vector<float>> small(count);
  ParallelRows(count, [&](int k) { small[k] = shrink(*reduced[k]->src, w, h, sw, sh); });
  // The reduced blur works in place on the shrunk copies; the sigma scales with the horizontal factor.
  const float factor = (float)w / (float)sw;
  std::vector<BlurJob> smallJobs(count);
  for (int k = 0; k < count; ++k) smallJobs[k] = BlurJob{&small[k], &small[k], reduced[k]->sigma / factor};
  blurSet(smallJobs, sw, sh);
  for (int k = 0; k < count; ++k) enlargeInto(small[k], sw, sh, w, h, *reduced[k]->dst);
}

std::vector<std::vector<std::vector<float>>> nblurSet(const std::vector<const std::vector<float>*>& planes,
                                                      const std::vector<float>& mask, int w, int h,
                                                      const std::vector<float>& sigmas) {
  const int P = (int)planes.size(), R = (int)sigmas.size();
  const size_t N = mask.size();
  std::vector<std::vector<std::vector<float>>> result(P, std::vector<std::vector<float>>(R));
  std::vector<std::vector<float>> blurredMask(R);
  for (auto& perPlane : result)
    for (auto& r : perPlane) r.resize(N);
  for (auto& m : blurredMask) m.resize(N);
  if (R == 0) return result;

  if ((int64_t)w * h >= kGpuMinPixels && R > 0) {
    const int sw = std::max(1, w / 4), sh = std::max(1, h / 4);
    std::vector<GpuBlurJob> gpu;
    gpu.reserve((size_t)R * (P + 1));
    for (int i = 0; i < R; ++i) {
      const int maskJob = (int)gpu.size();
      GpuBlurJob m;
      m.src = mask.data();
      m.dst = blurredMask[i].data();
      m.sigma = sigmas[i];
      m.reduced = QuarterSize(w, h, sigmas[i]);
      gpu.push_back(m);
      for (int j = 0; j < P; ++j) {
        GpuBlurJob g;
        g.src = planes[j]->data();
        g.weight = mask.data();
        g.dst = result[j][i].data();
        g.sigma = sigmas[i];
        g.normaliseBy = maskJob;
        g.reduced = m.reduced;
        gpu.push_back(g);
      }
    }
    if (GpuBlurJobs((int)gpu.size(), gpu.data(), w, h, sw, sh)) return result;
  }

  // Each result plane starts as its plane times the mask and is blurred in place: the product is written once per
  // sigma instead of into a temporary plane of its own, which would cost a fresh plane per input.
  std::vector<BlurJob> jobs;
  jobs.reserve((size_t)R * (P + 1));
  for (int i = 0; i < R; ++i) {
    jobs.push_back(BlurJob{&mask, &blurredMask[i], sigmas[i]});
    for (int j = 0; j < P; ++j) {
      const float* s = planes[j]->data();
      const float* m = mask.data();
      float* o = result[j][i].data();
      ParallelFor((int)N, [=](int k) { o[k] = s[k] * m[k]; });
      jobs.push_back(BlurJob{&result[j][i], &result[j][i], sigmas[i]});
    }
  }
  blurMany(jobs, w, h);

  for (int i = 0; i < R; ++i) {
    const float* bm = blurredMask[i].data();
    for (int j = 0; j < P; ++j) {
      float* o = result[j][i].data();
      ParallelFor((int)N, [=](int k) { o[k] *= 1.0f / std::max(1e-4f, bm[k]); });
    }
  }
  return result;
}

}  // namespace brivana
