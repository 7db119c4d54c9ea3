#include "plugin/retouch/Scale.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "plugin/services/Parallel.h"

// Every x86-64 processor has SSE2; its float operations round exactly as the scalar ones.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BRIVANA_SSE2 1
#endif

namespace brivana {

namespace {

// Most a thread keeps in spare planes: the smoothing step of one face at the largest size the retouch works at
// (about a million pixels) holds some twenty planes at once; beyond that, planes go back to the system as usual.
constexpr size_t kSpareBytes = size_t(128) << 20;

struct SparePlanes {
  std::vector<std::vector<float>> planes;
  size_t bytes = 0;
};

SparePlanes& ThreadSpares() {
  thread_local SparePlanes spare;
  return spare;
}

// Source block [begin, end) of every output index along one axis: begin = int(i * k), end at least begin + 1.
// The products are float, as the GPU Shrink kernel computes them, so both paths pick the same pixels.
void ShrinkSpans(int n, int dn, std::vector<int>& begin, std::vector<int>& end) {
  const float k = (float)n / (float)dn;
  begin.resize(dn);
  end.resize(dn);
  for (int i = 0; i < dn; ++i) {
    const int a = (int)((float)i * k);
    begin[i] = a;
    end[i] = std::max(a + 1, std::min(n, (int)((float)(i + 1) * k)));
  }
}

// Bilinear taps of every output index along one axis: the two neighbours and the weight of the second.
void EnlargeTaps(int sn, int n, std::vector<int>& i0, std::vector<int>& i1, std::vector<float>& t) {
  const float k = (float)sn / (float)n;
  i0.resize(n);
  i1.resize(n);
  t.resize(n);
  for (int i = 0; i < n; ++i) {
    const float f = std::min(std::max(((float)i + 0.5f) * k - 0.5f, 0.0f), (float)(sn - 1));
    i0[i] = (int)f;
    i1[i] = std::min(sn - 1, i0[i] + 1);
    t[i] = f - (float)i0[i];
  }
}

}  // namespace

std::vector<float> takePlane(size_t n) {
  SparePlanes& spare = ThreadSpares();
  size_t best = spare.planes.size();
  // The smallest spare plane that fits, but none more than twice the size: a full-size plane spent on a
  // quarter-size request would leave the next full-size request without one.
  for (size_t i = 0; i < spare.planes.size(); ++i) {
    const size_t c = spare.planes[i].capacity();
    if (c >= n && c / 2 <= n && (best == spare.planes.size() || c < spare.planes[best].capacity())) best = i;
  }
  if (best == spare.planes.size()) return std::vector<float>(n);
  std::vector<float> p = std::move(spare.planes[best]);
  spare.planes.erase(spare.planes.begin() + (std::ptrdiff_t)best);  // the rest keep their order of age
  spare.bytes -= p.capacity() * sizeof(float);
  p.resize(n);
  return p;
}

std::vector<float> takeZeroPlane(size_t n) {
  std::vector<float> p = takePlane(n);
  constexpr size_t kBlock = 16384;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  float* d = p.data();
  ParallelRows(static_cast<int>(blocks), [=](int b) {
    const size_t begin = static_cast<size_t>(b) * kBlock;
    std::fill(d + begin, d + std::min(n, begin + kBlock), 0.0f);
  });
  return p;
}

void givePlane(std::vector<float>& p) {
  std::vector<float> q;
  q.swap(p);
  const size_t bytes = q.capacity() * sizeof(float);
  SparePlanes& spare = ThreadSpares();
  if (bytes == 0 || bytes > kSpareBytes) return;  // q is freed
  // Over the bound, the planes given back longest ago go first: the latest ones are what the next face needs.
  while (spare.bytes + bytes > kSpareBytes) {
    spare.bytes -= spare.planes.front().capacity() * sizeof(float);
    spare.planes.erase(spare.planes.begin());
  }
  spare.planes.push_back(std::move(q));
  spare.bytes += bytes;
}

std::vector<float> shrink(const std::vector<float>& src, int w, int h, int dw, int dh) {
  // An empty source has nothing to average: the output is zero rather than read past it.
  if (dw <= 0 || dh <= 0 || w <= 0 || h <= 0) return std::vector<float>((size_t)std::max(dw, 0) * std::max(dh, 0));
  std::vector<float> out = takePlane((size_t)dw * dh);  // every value is written below
  std::vector<int> x0, x1, y0, y1;
  ShrinkSpans(w, dw, x0, x1);
  ShrinkSpans(h, dh, y0, y1);
  // Each output pixel's sum runs over its block row by row, left to right. Blocks along a row differ in width by at
  // most a pixel or two, so column k of every block is gathered for the whole output row and added in one sweep;
  // blocks narrower than k + 1 add 0 there, which leaves their sum unchanged (the sum starts at +0 and never
  // becomes -0). Each pixel thus gets the same additions in the same order, four pixels at a time.
  int widest = 1;
  for (int x = 0; x < dw; ++x) widest = std::max(widest, x1[x] - x0[x]);
  std::vector<int> index((size_t)widest * dw);
  std::vector<int32_t> keep((size_t)widest * dw);
  for (int k = 0; k < widest; ++k) {
    for (int x = 0; x < dw; ++x) {
      const bool inside = x0[x] + k < x1[x];
      index[(size_t)k * dw + x] = inside ? x0[x] + k : x0[x];
      keep[(size_t)k * dw + x] = inside ? -1 : 0;
    }
  }
  const float* s = src.data();
  float* o = out.data();
  constexpr int kBand = 8;  // output rows of one piece, sharing one row of sums
  ParallelRows((dh + kBand - 1) / kBand, [&](int band) {
    std::vector<float> acc((size_t)dw);
    float* a = acc.data();
    const int yEnd = std::min(dh, (band + 1) * kBand);
    for (int y = band * kBand; y < yEnd; ++y) {
      const int ya = y0[y], yb = y1[y];
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int yy = ya; yy < yb; ++yy) {
        const float* r = s + (size_t)yy * w;
        for (int k = 0; k < widest; ++k) {
          const int* ix = index.data() + (size_t)k * dw;
          const int32_t* kp = keep.data() + (size_t)k * dw;
          int x = 0;
#if BRIVANA_SSE2
          for (; x + 4 <= dw; x += 4) {
            const __m128 v = _mm_setr_ps(r[ix[x]], r[ix[x + 1]], r[ix[x + 2]], r[ix[x + 3]]);
            const __m128 m = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kp + x)));
            _mm_storeu_ps(a + x, _mm_add_ps(_mm_loadu_ps(a + x), _mm_and_ps(v, m)));
          }
#endif
          for (; x < dw; ++x) {
            if (kp[x]) a[x] += r[ix[x]];
          }
        }
      }
      float* row = o + (size_t)y * dw;
      const int rows = yb - ya;
      for (int x = 0; x < dw; ++x) row[x] = a[x] / (float)(rows * (x1[x] - x0[x]));
    }
  });
  return out;
}

std::vector<float> enlarge(const std::vector<float>& src, int sw, int sh, int w, int h) {
  std::vector<float> out;
  enlargeInto(src, sw, sh, w, h, out);
  return out;
}

void enlargeInto(const std::vector<float>& src, int sw, int sh, int w, int h, std::vector<float>& dst) {
  if (&src == &dst) {
    const std::vector<float> copy(src);
    enlargeInto(copy, sw, sh, w, h, dst);
    return;
  }
  dst.resize((size_t)std::max(w, 0) * std::max(h, 0));
  if (w <= 0 || h <= 0) return;
  // An empty source has nothing to sample: the output is zero rather than read from before the source.
  if (sw <= 0 || sh <= 0) {
    std::fill(dst.begin(), dst.end(), 0.0f);
    return;
  }
  std::vector<int> x0, x1, y0, y1;
  std::vector<float> tx, ty;
  EnlargeTaps(sw, w, x0, x1, tx);
  EnlargeTaps(sh, h, y0, y1, ty);
  const float* s = src.data();
  float* o = dst.data();
  // Neighbouring output rows mostly read the same two source rows: each band of rows keeps the horizontally
  // interpolated source rows it has made, and the vertical step then runs along whole rows.
  constexpr int kBand = 8;
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    // Written before they are read; not zero-filled, as a vector would be.
    const std::unique_ptr<float[]> bufA(new float[(size_t)w]), bufB(new float[(size_t)w]);
    float* a = bufA.get();
    float* b = bufB.get();
    int rowA = -1, rowB = -1;
    auto lerpRow = [&](int sy, float* out) {
      const float* r = s + (size_t)sy * sw;
      for (int x = 0; x < w; ++x) out[x] = r[x0[x]] + (r[x1[x]] - r[x0[x]]) * tx[x];
    };
    const int yEnd = std::min(h, (band + 1) * kBand);
    for (int y = band * kBand; y < yEnd; ++y) {
      if (y0[y] != rowA) {
        if (y0[y] == rowB) {
          std::swap(a, b);
          std::swap(rowA, rowB);
        } else {
          lerpRow(y0[y], a);
          rowA = y0[y];
        }
      }
      if (y1[y] != rowB) {
        if (y1[y] == rowA) {
          std::copy(a, a + w, b);
        } else {
          lerpRow(y1[y], b);
        }
        rowB = y1[y];
      }
      const float t = ty[y];
      float* row = o + (size_t)y * w;
      int x = 0;
#if BRIVANA_SSE2
      const __m128 vt = _mm_set1_ps(t);
      for (; x + 4 <= w; x += 4) {
        const __m128 va = _mm_loadu_ps(a + x);
        _mm_storeu_ps(row + x, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + x), va), vt)));
      }
#endif
      for (; x < w; ++x) row[x] = a[x] + (b[x] - a[x]) * t;
    }
  });
}

void enlargeNormalisedInto(const float* mask, const float* const* planes, float* const* dsts, int count, int sw,
                           int sh, int w, int h) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || count < 0) return;
  std::vector<int> x0, x1, y0, y1;
  std::vector<float> tx, ty;
  EnlargeTaps(sw, w, x0, x1, tx);
  EnlargeTaps(sh, h, y0, y1, ty);
  const int n = count + 1;  // the mask is source 0
  std::vector<const float*> srcs(static_cast<size_t>(n));
  srcs[0] = mask;
  for (int j = 0; j < count; ++j) srcs[j + 1] = planes[j];
  // As in enlargeInto, a band of rows keeps the horizontally interpolated source rows it has made, for every source.
  constexpr int kBand = 8;
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    // Written before they are read; not zero-filled, as a vector would be.
    const std::unique_ptr<float[]> buffer(new float[static_cast<size_t>(2) * n * w]);
    std::vector<float*> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      a[k] = buffer.get() + static_cast<size_t>(2 * k) * w;
      b[k] = buffer.get() + static_cast<size_t>(2 * k + 1) * w;
    }
    int rowA = -1, rowB = -1;
    auto lerpRows = [&](int sy, std::vector<float*>& out) {
      for (int k = 0; k < n; ++k) {
        const float* r = srcs[k] + static_cast<size_t>(sy) * sw;
        float* o = out[k];
        for (int x = 0; x < w; ++x) o[x] = r[x0[x]] + (r[x1[x]] - r[x0[x]]) * tx[x];
      }
    };
    const int yEnd = std::min(h, (band + 1) * kBand);
    for (int y = band * kBand; y < yEnd; ++y) {
      if (y0[y] != rowA) {
        if (y0[y] == rowB) {
          std::swap(a, b);
          std::swap(rowA, rowB);
        } else {
          lerpRows(y0[y], a);
          rowA = y0[y];
        }
      }
      if (y1[y] != rowB) {
        if (y1[y] == rowA) {
          for (int k = 0; k < n; ++k) std::copy(a[k], a[k] + w, b[k]);
        } else {
          lerpRows(y1[y], b);
        }
        rowB = y1[y];
      }
      const float t = ty[y];
      const float* am = a[0];
      const float* bm = b[0];
      int x = 0;
#if BRIVANA_SSE2
      const __m128 vt = _mm_set1_ps(t);
      // max(m, floor) picks the floor for a NaN, as std::max(floor, m) does.
      const __m128 one = _mm_set1_ps(1.0f), floor = _mm_set1_ps(1e-4f);
      for (; x + 4 <= w; x += 4) {
        const __m128 vam = _mm_loadu_ps(am + x);
        const __m128 m = _mm_add_ps(vam, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(bm + x), vam), vt));
        const __m128 inv = _mm_div_ps(one, _mm_max_ps(m, floor));
        for (int j = 0; j < count; ++j) {
          const __m128 va = _mm_loadu_ps(a[j + 1] + x);
          const __m128 v = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b[j + 1] + x), va), vt));
          _mm_storeu_ps(dsts[j] + static_cast<size_t>(y) * w + x, _mm_mul_ps(v, inv));
        }
      }
#endif
      for (; x < w; ++x) {
        const float m = am[x] + (bm[x] - am[x]) * t;
        const float inv = 1.0f / std::max(1e-4f, m);
        for (int j = 0; j < count; ++j) {
          const float v = a[j + 1][x] + (b[j + 1][x] - a[j + 1][x]) * t;
          dsts[j][static_cast<size_t>(y) * w + x] = v * inv;
        }
      }
    }
  });
}

}  // namespace brivana
