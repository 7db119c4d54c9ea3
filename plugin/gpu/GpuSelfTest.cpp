#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plugin/gpu/GpuDevice.h"
#include "plugin/services/Log.h"

namespace brivana {

namespace {

// The test data generator: a 32-bit linear congruential sequence, stepped before each value, values in [0, 1].
struct TestStream {
  uint32_t s;
  float Next() {
    s = s * 1103515245u + 12345u;
    return static_cast<float>((s >> 8) & 0xFFFF) / 65535.0f;
  }
};

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b, bool relative) {
  float d = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    float e = std::fabs(a[i] - b[i]);
    if (relative) e /= std::max(1.0f, std::fabs(b[i]));
    // A value that is not a number must fail the test, not pass through max.
    if (!(e <= d)) d = std::isnan(e) ? INFINITY : e;
  }
  return d;
}

}  // namespace

std::vector<float> GaussRef(const std::vector<float>& src, int w, int h, float sigma) {
  if (sigma < 0.5f) return src;
  const int r = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
  std::vector<float> t(static_cast<size_t>(2 * r + 1));
  float S = 0;
  for (int k = -r; k <= r; ++k) {
    t[k + r] = std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma));
    S += t[k + r];
  }
  std::vector<float> tmp(src.size()), out(src.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int k = -r; k <= r; ++k) acc += t[k + r] * src[static_cast<size_t>(y) * w + std::clamp(x + k, 0, w - 1)];
      tmp[static_cast<size_t>(y) * w + x] = acc / S;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int k = -r; k <= r; ++k) acc += t[k + r] * tmp[static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
      out[static_cast<size_t>(y) * w + x] = acc / S;
    }
  }
  return out;
}

std::vector<float> ShrinkRef(const std::vector<float>& src, int w, int h, int dw, int dh) {
  // Block edges from float products, as the Shrink kernel picks them; each sum runs row by row, left to right.
  const float kx = static_cast<float>(w) / static_cast<float>(dw), ky = static_cast<float>(h) / static_cast<float>(dh);
  auto span = [](int i, float k, int n, int& begin, int& end) {
    begin = static_cast<int>(static_cast<float>(i) * k);
    end = std::max(begin + 1, std::min(n, static_cast<int>(static_cast<float>(i + 1) * k)));
  };
  std::vector<float> out(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y) {
    int y0, y1;
    span(y, ky, h, y0, y1);
    for (int x = 0; x < dw; ++x) {
      int x0, x1;
      span(x, kx, w, x0, x1);
      float sum = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) sum += src[static_cast<size_t>(yy) * w + xx];
      out[static_cast<size_t>(y) * dw + x] = sum / static_cast<float>((y1 - y0) * (x1 - x0));
    }
  }
  return out;
}

std::vector<float> EnlargeRef(const std::vector<float>& src, int sw, int sh, int w, int h) {
  // The two neighbours along one axis and the weight of the second, pixel centres aligned.
  auto tap = [](int i, int n, int sn, int& i0, int& i1, float& t) {
    const float k = static_cast<float>(sn) / static_cast<float>(n);
    const float f = std::min(std::max((static_cast<float>(i) + 0.5f) * k - 0.5f, 0.0f), static_cast<float>(sn - 1));
    i0 = static_cast<int>(f);
    i1 = std::min(sn - 1, i0 + 1);
    t = f - static_cast<float>(i0);
  };
  std::vector<float> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    int y0, y1;
    float ty;
    tap(y, h, sh, y0, y1, ty);
    const float* r0 = src.data() + static_cast<size_t>(y0) * sw;
    const float* r1 = src.data() + static_cast<size_t>(y1) * sw;
    for (int x = 0; x < w; ++x) {
      int x0, x1;
      float tx;
      tap(x, w, sw, x0, x1, tx);
      const float a = r0[x0] + (r0[x1] - r0[x0]) * tx;
      const float b = r1[x0] + (r1[x1] - r1[x0]) * tx;
      out[static_cast<size_t>(y) * w + x] = a + (b - a) * ty;
    }
  }
  return out;
}

std::vector<float> WarpRef(const std::vector<float>& src, int w, int h, const std::vector<float>& field, int cols,
                           int rows, int spacing) {
  std::vector<float> out(src.size());
  auto F = [&](int gx, int gy, int m) { return field[(static_cast<size_t>(gy) * cols + gx) * 2 + m]; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(spacing);
      const float fy = static_cast<float>(y) / static_cast<float>(spacing);
      const int gx = static_cast<int>(fx), gy = static_cast<int>(fy);
      const float tx = fx - static_cast<float>(gx), ty = fy - static_cast<float>(gy);
      float o[2];
      for (int m = 0; m < 2; ++m) {
        const float a = F(gx, gy, m) + (F(gx + 1, gy, m) - F(gx, gy, m)) * tx;
        const float b = F(gx, gy + 1, m) + (F(gx + 1, gy + 1, m) - F(gx, gy + 1, m)) * tx;
        o[m] = a * (1.0f - ty) + b * ty;
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      if (std::fabs(o[0]) < 0.01f && std::fabs(o[1]) < 0.01f) {
        out[i] = src[i];
        continue;
      }
      const float sx = std::min(std::max(static_cast<float>(x) + o[0], 0.0f), static_cast<float>(w) - 1.001f);
      const float sy = std::min(std::max(static_cast<float>(y) + o[1], 0.0f), static_cast<float>(h) - 1.001f);
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const float px = sx - static_cast<float>(x0), py = sy - static_cast<float>(y0);
      const float* r0 = src.data() + static_cast<size_t>(y0) * w + x0;
      const float* r1 = r0 + w;
      const float a = r0[0] + (r0[1] - r0[0]) * px;
      const float b = r1[0] + (r1[1] - r1[0]) * px;
      out[i] = a + (b - a) * py;
    }
  }
  return out;
}

bool BlurSelfTest(GpuLane& lane) {
  constexpr int w = 203, h = 197, sw = 50, sh = 49;
  const size_t N = static_cast<size_t>(w) * h;
  std::vector<float> X(N), M(N);
  TestStream stream{12345u};
  for (float& v : X) v = stream.Next();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      M[static_cast<size_t>(y) * w + x] = (x - 100) * (x - 100) + (y - 90) * (y - 90) < 4900 ? 1.0f : 0.0f;
    }
  }
  std::vector<std::vector<float>> out(5, std::vector<float>(N));
  const GpuBlurJob jobs[5] = {
      {M.data(), nullptr, out[0].data(), 3.0f, -1, false}, {X.data(), M.data(), out[1].data(), 3.0f, 0, false},
      {X.data(), nullptr, out[2].data(), 12.0f, -1, true}, {X.data(), M.data(), out[3].data(), 12.0f, -1, true},
      {X.data(), nullptr, out[4].data(), 0.3f, -1, false},
  };
  if (!RunBlurBatch(lane, 5, jobs, w, h, sw, sh)) return false;

  std::vector<float> XM(N);
  for (size_t i = 0; i < N; ++i) XM[i] = X[i] * M[i];
  std::vector<std::vector<float>> ref(5);
  ref[0] = GaussRef(M, w, h, 3.0f);
  ref[1] = GaussRef(XM, w, h, 3.0f);
  for (size_t i = 0; i < N; ++i) ref[1][i] *= 1.0f / std::max(1e-4f, ref[0][i]);
  const float s = 12.0f / (static_cast<float>(w) / static_cast<float>(sw));
  ref[2] = EnlargeRef(GaussRef(ShrinkRef(X, w, h, sw, sh), sw, sh, s), sw, sh, w, h);
  ref[3] = EnlargeRef(GaussRef(ShrinkRef(XM, w, h, sw, sh), sw, sh, s), sw, sh, w, h);
  ref[4] = X;
  for (int j = 0; j < 5; ++j) {
    const float d = MaxDifference(out[j], ref[j], true);
    if (!(d < 0.002f)) {
      WriteLog("self-test failed on job %d (max difference %g): using the CPU", j, static_cast<double>(d));
      return false;
    }
  }
  return true;
}

bool FaceSelfTest(GpuLane& lane) {
  constexpr int w = 203, h = 197, sw = 61, sh = 59, cols = 52, rows = 51, spacing = 4;
  constexpr float amount = 0.7f, sigma = 2.5f;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  TestStream stream{777u};
  std::vector<float> full[3], diff[3];
  for (int c = 0; c < 3; ++c) {
    full[c].resize(N);
    for (float& v : full[c]) v = stream.Next();
    diff[c].resize(n);
    for (float& v : diff[c]) v = 0.2f * stream.Next() - 0.1f;
  }
  std::vector<float> skin(n);
  for (float& v : skin) v = stream.Next();
  // Every third node keeps a zero offset, so that the warp's copy branch is tested too.
  std::vector<float> field(static_cast<size_t>(cols) * rows * 2);
  for (size_t j = 0; j < field.size(); ++j) field[j] = (j / 2) % 3 != 0 ? 6.0f * stream.Next() - 3.0f : 0.0f;

  std::vector<float> small[3], out[3];
  for (int c = 0; c < 3; ++c) {
    small[c].resize(n);
    out[c].resize(N);
  }
  GpuFaceSession* session = BeginFaceSteps(lane, full[0].data(), full[1].data(), full[2].data(), w, h, sw, sh,
                                           small[0].data(), small[1].data(), small[2].data());
  if (!session) return false;
  GpuFaceSteps steps;
  for (int c = 0; c < 3; ++c) {
    steps.diff[c] = diff[c].data();
    steps.out[c] = out[c].data();
  }
  steps.skin = skin.data();
  steps.amount = amount;
  steps.sigma = sigma;
  steps.field = field.data();
  steps.cols = cols;
  steps.rows = rows;
  steps.spacing = spacing;
  const bool ran = FinishFaceSteps(*session, steps);
  EndFaceSession(session);
  if (!ran) return false;

  float D = 0;
  std::vector<float> F[3];
  for (int c = 0; c < 3; ++c) {
    D = std::max(D, MaxDifference(small[c], ShrinkRef(full[c], w, h, sw, sh), false));
    F[c] = full[c];
    const std::vector<float> up = EnlargeRef(diff[c], sw, sh, w, h);
    for (size_t i = 0; i < N; ++i) F[c][i] += up[i];
  }
  const std::vector<float> blurred = GaussRef(F[0], w, h, sigma);
  const std::vector<float> mask = EnlargeRef(skin, sw, sh, w, h);
  for (size_t i = 0; i < N; ++i) F[0][i] += (F[0][i] - blurred[i]) * amount * mask[i];
  for (int c = 0; c < 3; ++c)
    D = std::max(D, MaxDifference(out[c], WarpRef(F[c], w, h, field, cols, rows, spacing), false));
  if (!(D < 0.002f)) {
    WriteLog("face self-test failed (max difference %g): full-resolution face steps on the CPU",
             static_cast<double>(D));
    return false;
  }
  return true;
}

}  // namespace brivana
