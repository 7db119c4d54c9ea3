#include "plugin/retouch/Scale.h"

#include <algorithm>

#include "plugin/services/Parallel.h"

// Every x86-64 processor has SSE2; its float operations round exactly as the scalar ones.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BRIVANA_SSE2 1
#endif

namespace brivana {

namespace {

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

std::vector<float> shrink(const std::vector<float>& src, int w, int h, int dw, int dh) {
  std::vector<float> out((size_t)std::max(dw, 0) * std::max(dh, 0));
  // An empty source has nothing to average: the output stays zero rather than reading past it.
  if (dw <= 0 || dh <= 0 || w <= 0 || h <= 0) return out;
  std::vector<int> x0, x1, y0, y1;
  ShrinkSpans(w, dw, x0, x1);
  ShrinkSpans(h, dh, y0, y1);
  const float* s = src.data();
  float* o = out.data();
  ParallelRows(dh, [&](int y) {
    const int ya = y0[y], yb = y1[y];
    float* row = o + (size_t)y * dw;
    for (int x = 0; x < dw; ++x) {
      const int xa = x0[x], xb = x1[x];
      float sum = 0;
      for (int yy = ya; yy < yb; ++yy) {
        const float* r = s + (size_t)yy * w;
        for (int xx = xa; xx < xb; ++xx) sum += r[xx];
      }
      row[x] = sum / (float)((yb - ya) * (xb - xa));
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
    std::vector<float> bufA(w), bufB(w);
    float* a = bufA.data();
    float* b = bufB.data();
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

}  // namespace brivana
