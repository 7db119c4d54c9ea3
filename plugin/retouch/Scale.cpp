#include "plugin/retouch/Scale.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "plugin/services/Parallel.h"
#include "plugin/services/Sse2.h"

namespace brivana {

namespace {

// Source block [begin, end) of every output index along one axis: begin = int(i * k), end at least begin + 1.
// The products are float, as the GPU Shrink kernel computes them, so both paths pick the same pixels.
void ShrinkSpans(int n, int dn, std::vector<int>& begin, std::vector<int>& end) {
  const float k = static_cast<float>(n) / static_cast<float>(dn);
  begin.resize(dn);
  end.resize(dn);
  for (int i = 0; i < dn; ++i) {
    const int a = static_cast<int>(static_cast<float>(i) * k);
    begin[i] = a;
    end[i] = std::max(a + 1, std::min(n, static_cast<int>(static_cast<float>(i + 1) * k)));
  }
}

#if BRIVANA_SSE2
// The block averages of four output rows at a time, the rows as the four lanes. For each step m down the blocks,
// the m-th source row of every lane's block is interleaved (column c of the four rows in one vector), and every
// output column then adds the columns of its block, left to right. Each lane thus gets its pixel's sum row by row,
// left to right, as the plain loop makes it. A lane whose block has fewer rows reads a row of zeros, and a block
// narrower than the widest reads a column of zeros: adding +0 leaves a sum unchanged (it starts at +0 and never
// becomes -0).
void ShrinkLanes(const float* s, size_t stride, int w, int dw, int dh, const std::vector<int>& x0,
                 const std::vector<int>& x1, const std::vector<int>& y0, const std::vector<int>& y1, float* o) {
  int widest = 1;
  for (int x = 0; x < dw; ++x) widest = std::max(widest, x1[x] - x0[x]);
  // Column k of output column x's block, or w (the column of zeros) past its end.
  std::vector<int> index(static_cast<size_t>(dw) * widest);
  for (int x = 0; x < dw; ++x)
    for (int k = 0; k < widest; ++k) index[static_cast<size_t>(x) * widest + k] = x0[x] + k < x1[x] ? x0[x] + k : w;
  const std::vector<float> zeros(static_cast<size_t>(w), 0.0f);
  ParallelRanges((dh + 3) / 4, [&](int g0, int g1) {
    // Four floats per column or output column: the four lanes.
    const std::unique_ptr<float[]> colsBuf(new float[static_cast<size_t>(4) * (w + 1)]),
        accBuf(new float[static_cast<size_t>(4) * dw]);
    float* cols = colsBuf.get();
    float* acc = accBuf.get();
    _mm_storeu_ps(cols + static_cast<size_t>(4) * w, _mm_setzero_ps());
    for (int g = g0; g < g1; ++g) {
      int rows[4], first[4], most = 0;
      for (int j = 0; j < 4; ++j) {
        const int y = 4 * g + j;
        rows[j] = y < dh ? y1[y] - y0[y] : 0;
        first[j] = y < dh ? y0[y] : 0;
        most = std::max(most, rows[j]);
      }
      std::fill(acc, acc + static_cast<size_t>(4) * dw, 0.0f);
      for (int m = 0; m < most; ++m) {
        const float* r[4];
        for (int j = 0; j < 4; ++j) r[j] = m < rows[j] ? s + static_cast<size_t>(first[j] + m) * stride : zeros.data();
        int c = 0;
        for (; c + 4 <= w; c += 4) {
          __m128 a0 = _mm_loadu_ps(r[0] + c), a1 = _mm_loadu_ps(r[1] + c);
          __m128 a2 = _mm_loadu_ps(r[2] + c), a3 = _mm_loadu_ps(r[3] + c);
          _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c, a0);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c + 4, a1);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c + 8, a2);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c + 12, a3);
        }
        for (; c < w; ++c)
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c, _mm_setr_ps(r[0][c], r[1][c], r[2][c], r[3][c]));
        const int* ix = index.data();
        for (int x = 0; x < dw; ++x, ix += widest) {
          __m128 a = _mm_loadu_ps(acc + static_cast<size_t>(4) * x);
          for (int k = 0; k < widest; ++k) a = _mm_add_ps(a, _mm_loadu_ps(cols + static_cast<size_t>(4) * ix[k]));
          _mm_storeu_ps(acc + static_cast<size_t>(4) * x, a);
        }
      }
      float lanes[4];
      for (int x = 0; x < dw; ++x) {
        const int cw = x1[x] - x0[x];
        // Lanes past the last output row divide by 1 and are not stored.
        const __m128 count =
            _mm_setr_ps(static_cast<float>(std::max(rows[0], 1) * cw), static_cast<float>(std::max(rows[1], 1) * cw),
                        static_cast<float>(std::max(rows[2], 1) * cw), static_cast<float>(std::max(rows[3], 1) * cw));
        _mm_storeu_ps(lanes, _mm_div_ps(_mm_loadu_ps(acc + static_cast<size_t>(4) * x), count));
        for (int j = 0; j < 4 && 4 * g + j < dh; ++j) o[static_cast<size_t>(4 * g + j) * dw + x] = lanes[j];
      }
    }
  });
}
#endif

// Walks output rows [yBegin, yEnd) of a bilinear enlargement. Neighbouring output rows mostly read the same two
// source rows, so the two horizontally interpolated source rows made last are kept in buffer slots 0 and 1:
// make(sy, slot) interpolates source row sy into a slot, copy(from, to) copies one slot into the other, and
// emit(y, slotA, slotB, t) writes output row y as A + (B - A) * t.
template <class Make, class Copy, class Emit>
void EnlargeBand(int yBegin, int yEnd, const Taps& ty, Make make, Copy copy, Emit emit) {
  int slotA = 0, slotB = 1, rowA = -1, rowB = -1;
  for (int y = yBegin; y < yEnd; ++y) {
    const int y0 = ty.i0[y], y1 = ty.i1[y];
    if (y0 != rowA) {
      if (y0 == rowB) {
        std::swap(slotA, slotB);
        std::swap(rowA, rowB);
      } else {
        make(y0, slotA);
        rowA = y0;
      }
    }
    if (y1 != rowB) {
      if (y1 == rowA) {
        copy(slotA, slotB);
      } else {
        make(y1, slotB);
      }
      rowB = y1;
    }
    emit(y, slotA, slotB, ty.t[y]);
  }
}

}  // namespace

Taps EnlargeTaps(int sn, int n) {
  Taps taps;
  const float k = static_cast<float>(sn) / static_cast<float>(n);
  taps.i0.resize(static_cast<size_t>(n));
  taps.i1.resize(static_cast<size_t>(n));
  taps.t.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float f = std::min(std::max((static_cast<float>(i) + 0.5f) * k - 0.5f, 0.0f), static_cast<float>(sn - 1));
    taps.i0[i] = static_cast<int>(f);
    taps.i1[i] = std::min(sn - 1, taps.i0[i] + 1);
    taps.t[i] = f - static_cast<float>(taps.i0[i]);
  }
  return taps;
}

std::vector<float> shrink(ConstPlaneView src, int dw, int dh) {
  const int w = src.width, h = src.height;
  // An empty source has nothing to average: the output is zero rather than read past it.
  if (dw <= 0 || dh <= 0 || w <= 0 || h <= 0)
    return std::vector<float>(static_cast<size_t>(std::max(dw, 0)) * std::max(dh, 0));
  std::vector<float> out = takePlane(static_cast<size_t>(dw) * dh);  // every value is written below
  std::vector<int> x0, x1, y0, y1;
  ShrinkSpans(w, dw, x0, x1);
  ShrinkSpans(h, dh, y0, y1);
#if BRIVANA_SSE2
  ShrinkLanes(src.data, static_cast<size_t>(src.stride), w, dw, dh, x0, x1, y0, y1, out.data());
  return out;
#else
  // Each output pixel's sum runs over its block row by row, left to right.
  float* o = out.data();
  ParallelRows(dh, [&](int y) {
    for (int x = 0; x < dw; ++x) {
      float sum = 0;
      for (int yy = y0[y]; yy < y1[y]; ++yy)
        for (int xx = x0[x]; xx < x1[x]; ++xx) sum += src.Row(yy)[xx];
      o[static_cast<size_t>(y) * dw + x] = sum / static_cast<float>((y1[y] - y0[y]) * (x1[x] - x0[x]));
    }
  });
  return out;
#endif
}

std::vector<float> enlarge(ConstPlaneView src, int w, int h) {
  std::vector<float> out;
  enlargeInto(src, w, h, out);
  return out;
}

void enlargeInto(ConstPlaneView src, int w, int h, std::vector<float>& dst) {
  if (LiesIn(src, dst)) {  // dst is about to be resized and overwritten: the source rows are read from a copy
    const std::vector<float> copy = CopyOf(src);
    enlargeInto(ViewOf(copy, src.width, src.height), w, h, dst);
    return;
  }
  dst.resize(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0));
  if (w > 0 && h > 0) enlargeInto(src, ViewOf(dst, w, h));
}

void enlargeInto(ConstPlaneView src, PlaneView dst) {
  const int sw = src.width, sh = src.height, w = dst.width, h = dst.height;
  if (w <= 0 || h <= 0) return;
  // An empty source has nothing to sample: the output is zero rather than read from before the source.
  if (sw <= 0 || sh <= 0) {
    for (int y = 0; y < h; ++y) std::fill(dst.Row(y), dst.Row(y) + w, 0.0f);
    return;
  }
  const Taps tx = EnlargeTaps(sw, w), ty = EnlargeTaps(sh, h);
  // Neighbouring output rows mostly read the same two source rows: each band of rows keeps the horizontally
  // interpolated source rows it has made, and the vertical step then runs along whole rows.
  constexpr int kBand = 16;
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    // Written before they are read; not zero-filled, as a vector would be.
    const std::unique_ptr<float[]> buffer(new float[2 * static_cast<size_t>(w)]);
    float* const slots[2] = {buffer.get(), buffer.get() + w};
    auto make = [&](int sy, int slot) {
      const float* r = src.Row(sy);
      float* out = slots[slot];
      for (int x = 0; x < w; ++x) out[x] = r[tx.i0[x]] + (r[tx.i1[x]] - r[tx.i0[x]]) * tx.t[x];
    };
    auto copy = [&](int from, int to) { std::copy(slots[from], slots[from] + w, slots[to]); };
    auto emit = [&](int y, int slotA, int slotB, float t) {
      const float* a = slots[slotA];
      const float* b = slots[slotB];
      float* row = dst.Row(y);
      int x = 0;
#if BRIVANA_SSE2
      const __m128 vt = _mm_set1_ps(t);
      for (; x + 4 <= w; x += 4) {
        const __m128 va = _mm_loadu_ps(a + x);
        _mm_storeu_ps(row + x, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + x), va), vt)));
      }
#endif
      for (; x < w; ++x) row[x] = a[x] + (b[x] - a[x]) * t;
    };
    EnlargeBand(band * kBand, std::min(h, (band + 1) * kBand), ty, make, copy, emit);
  });
}

void enlargeNormalisedInto(const float* mask, const float* const* planes, float* const* dsts, int count, int sw, int sh,
                           int w, int h) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || count < 0) return;
  const Taps tx = EnlargeTaps(sw, w), ty = EnlargeTaps(sh, h);
  const int n = count + 1;  // the mask is source 0
  std::vector<const float*> srcs(static_cast<size_t>(n));
  srcs[0] = mask;
  for (int j = 0; j < count; ++j) srcs[j + 1] = planes[j];
  // As in enlargeInto, a band of rows keeps the horizontally interpolated source rows it has made, for every source:
  // source k's slot is row 2k + slot of the band's buffer.
  constexpr int kBand = 16;
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    // Written before they are read; not zero-filled, as a vector would be.
    const std::unique_ptr<float[]> buffer(new float[static_cast<size_t>(2) * n * w]);
    auto at = [&](int k, int slot) { return buffer.get() + static_cast<size_t>(2 * k + slot) * w; };
    auto make = [&](int sy, int slot) {
      for (int k = 0; k < n; ++k) {
        const float* r = srcs[k] + static_cast<size_t>(sy) * sw;
        float* o = at(k, slot);
        for (int x = 0; x < w; ++x) o[x] = r[tx.i0[x]] + (r[tx.i1[x]] - r[tx.i0[x]]) * tx.t[x];
      }
    };
    auto copy = [&](int from, int to) {
      for (int k = 0; k < n; ++k) std::copy(at(k, from), at(k, from) + w, at(k, to));
    };
    auto emit = [&](int y, int slotA, int slotB, float t) {
      const float* am = at(0, slotA);
      const float* bm = at(0, slotB);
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
          const __m128 va = _mm_loadu_ps(at(j + 1, slotA) + x);
          const __m128 v = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(at(j + 1, slotB) + x), va), vt));
          _mm_storeu_ps(dsts[j] + static_cast<size_t>(y) * w + x, _mm_mul_ps(v, inv));
        }
      }
#endif
      for (; x < w; ++x) {
        const float m = am[x] + (bm[x] - am[x]) * t;
        const float inv = 1.0f / std::max(1e-4f, m);
        for (int j = 0; j < count; ++j) {
          const float* a = at(j + 1, slotA);
          const float* b = at(j + 1, slotB);
          dsts[j][static_cast<size_t>(y) * w + x] = (a[x] + (b[x] - a[x]) * t) * inv;
        }
      }
    };
    EnlargeBand(band * kBand, std::min(h, (band + 1) * kBand), ty, make, copy, emit);
  });
}

}  // namespace brivana
