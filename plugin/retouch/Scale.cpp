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
//
// Masks and masked products are zero far from the face. A block holding only zeros (of either sign) sums to +0, as
// the accumulator starts at +0, and averages to +0: where the source rows of four output rows hold nothing but
// zeros, or outside the columns between their first and last value other than zero, the output is written as +0
// instead of summed. NaN counts as other than zero.
void ShrinkLanes(const float* s, size_t stride, int w, int dw, int dh, const std::vector<int>& x0,
                 const std::vector<int>& x1, const std::vector<int>& y0, const std::vector<int>& y1, float* o) {
  const int h = y1[dh - 1];                                                      // the source rows the blocks reach
  std::vector<int> first(static_cast<size_t>(h)), last(static_cast<size_t>(h));  // [first, last) of each row
  ParallelRows(h, [&](int y) {
    const float* r = s + static_cast<size_t>(y) * stride;
    first[y] = firstNonZero(r, w);
    last[y] = first[y] == w ? w : endOfNonZero(r, w);
  });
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
      int rows[4], top[4], most = 0;
      for (int j = 0; j < 4; ++j) {
        const int y = 4 * g + j;
        rows[j] = y < dh ? y1[y] - y0[y] : 0;
        top[j] = y < dh ? y0[y] : 0;
        most = std::max(most, rows[j]);
      }
      // The source columns [c0, c1) holding every value other than zero of these blocks, and the output columns
      // [ox0, ox1) whose blocks reach into them.
      int c0 = w, c1 = 0;
      for (int j = 0; j < 4; ++j) {
        for (int y = top[j]; y < top[j] + rows[j]; ++y) {
          if (first[y] == last[y]) continue;
          c0 = std::min(c0, first[y]);
          c1 = std::max(c1, last[y]);
        }
      }
      int ox0 = 0, ox1 = 0;
      if (c0 < c1) {
        ox0 = static_cast<int>(std::upper_bound(x1.begin(), x1.end(), c0) - x1.begin());
        ox1 = static_cast<int>(std::lower_bound(x0.begin(), x0.end(), c1) - x0.begin());
      }
      if (ox0 >= ox1) {
        for (int j = 0; j < 4 && 4 * g + j < dh; ++j)
          std::fill(o + static_cast<size_t>(4 * g + j) * dw, o + static_cast<size_t>(4 * g + j + 1) * dw, 0.0f);
        continue;
      }
      // The source columns the blocks of the output columns [ox0, ox1) cover.
      const int cBegin = x0[ox0], cEnd = x1[ox1 - 1];
      std::fill(acc + static_cast<size_t>(4) * ox0, acc + static_cast<size_t>(4) * ox1, 0.0f);
      for (int m = 0; m < most; ++m) {
        const float* r[4];
        for (int j = 0; j < 4; ++j) r[j] = m < rows[j] ? s + static_cast<size_t>(top[j] + m) * stride : zeros.data();
        int c = cBegin;
        for (; c + 4 <= cEnd; c += 4) {
          __m128 a0 = _mm_loadu_ps(r[0] + c), a1 = _mm_loadu_ps(r[1] + c);
          __m128 a2 = _mm_loadu_ps(r[2] + c), a3 = _mm_loadu_ps(r[3] + c);
          _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c, a0);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c + 4, a1);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c + 8, a2);
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c + 12, a3);
        }
        for (; c < cEnd; ++c)
          _mm_storeu_ps(cols + static_cast<size_t>(4) * c, _mm_setr_ps(r[0][c], r[1][c], r[2][c], r[3][c]));
        const int* ix = index.data() + static_cast<size_t>(ox0) * widest;
        for (int x = ox0; x < ox1; ++x, ix += widest) {
          __m128 a = _mm_loadu_ps(acc + static_cast<size_t>(4) * x);
          for (int k = 0; k < widest; ++k) a = _mm_add_ps(a, _mm_loadu_ps(cols + static_cast<size_t>(4) * ix[k]));
          _mm_storeu_ps(acc + static_cast<size_t>(4) * x, a);
        }
      }
      for (int j = 0; j < 4 && 4 * g + j < dh; ++j) {
        float* row = o + static_cast<size_t>(4 * g + j) * dw;
        std::fill(row, row + ox0, 0.0f);
        std::fill(row + ox1, row + dw, 0.0f);
      }
      float lanes[4];
      for (int x = ox0; x < ox1; ++x) {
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

}  // namespace

int firstNonZero(const float* row, int w) {
  int x = 0;
#if BRIVANA_SSE2
  const __m128 zero = _mm_setzero_ps();
  auto nonZero = [&](int at) { return _mm_cmpneq_ps(_mm_loadu_ps(row + at), zero); };
  for (; x + 16 <= w; x += 16) {
    const __m128 any = _mm_or_ps(_mm_or_ps(nonZero(x), nonZero(x + 4)), _mm_or_ps(nonZero(x + 8), nonZero(x + 12)));
    if (_mm_movemask_ps(any) != 0) break;
  }
  for (; x + 4 <= w; x += 4) {
    if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(row + x), zero)) != 0) break;
  }
#endif
  while (x < w && row[x] == 0.0f) ++x;
  return x;
}

int endOfNonZero(const float* row, int w) {
  int x = w;
#if BRIVANA_SSE2
  const __m128 zero = _mm_setzero_ps();
  auto nonZero = [&](int at) { return _mm_cmpneq_ps(_mm_loadu_ps(row + at), zero); };
  for (; x >= 16; x -= 16) {
    const __m128 any =
        _mm_or_ps(_mm_or_ps(nonZero(x - 16), nonZero(x - 12)), _mm_or_ps(nonZero(x - 8), nonZero(x - 4)));
    if (_mm_movemask_ps(any) != 0) break;
  }
  for (; x >= 4; x -= 4) {
    if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(row + x - 4), zero)) != 0) break;
  }
#endif
  while (x > 0 && row[x - 1] == 0.0f) --x;
  return x;
}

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
  constexpr int kBand = kEnlargeBand;
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    // Written before they are read; not zero-filled, as a vector would be.
    const std::unique_ptr<float[]> buffer(new float[2 * static_cast<size_t>(w)]);
    float* const slots[2] = {buffer.get(), buffer.get() + w};
    auto make = [&](int sy, int slot) { lerpRow(src.Row(sy), tx, slots[slot], 0, w); };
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

void lerpRow(const float* src, const Taps& tx, float* out, int x0, int x1) {
  for (int x = x0; x < x1; ++x) out[x] = src[tx.i0[x]] + (src[tx.i1[x]] - src[tx.i0[x]]) * tx.t[x];
}

void normalisedLerpRow(const float* am, const float* bm, const float* const* a, const float* const* b, float t,
                       int count, int x0, int w, float* const* out) {
  int x = x0;
#if BRIVANA_SSE2
  const __m128 vt = _mm_set1_ps(t);
  // max(m, floor) picks the floor for a NaN, as std::max(floor, m) does.
  const __m128 one = _mm_set1_ps(1.0f), floor = _mm_set1_ps(1e-4f);
  for (; x + 4 <= w; x += 4) {
    const __m128 vam = _mm_loadu_ps(am + x);
    const __m128 m = _mm_add_ps(vam, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(bm + x), vam), vt));
    const __m128 inv = _mm_div_ps(one, _mm_max_ps(m, floor));
    for (int j = 0; j < count; ++j) {
      const __m128 va = _mm_loadu_ps(a[j] + x);
      const __m128 v = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b[j] + x), va), vt));
      _mm_storeu_ps(out[j] + x, _mm_mul_ps(v, inv));
    }
  }
#endif
  for (; x < w; ++x) {
    const float m = am[x] + (bm[x] - am[x]) * t;
    const float inv = 1.0f / std::max(1e-4f, m);
    for (int j = 0; j < count; ++j) out[j][x] = (a[j][x] + (b[j][x] - a[j][x]) * t) * inv;
  }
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
  constexpr int kBand = kEnlargeBand;
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    // Written before they are read; not zero-filled, as a vector would be.
    const std::unique_ptr<float[]> buffer(new float[static_cast<size_t>(2) * n * w]);
    auto at = [&](int k, int slot) { return buffer.get() + static_cast<size_t>(2 * k + slot) * w; };
    auto make = [&](int sy, int slot) {
      for (int k = 0; k < n; ++k) lerpRow(srcs[k] + static_cast<size_t>(sy) * sw, tx, at(k, slot), 0, w);
    };
    auto copy = [&](int from, int to) {
      for (int k = 0; k < n; ++k) std::copy(at(k, from), at(k, from) + w, at(k, to));
    };
    std::vector<const float*> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
    std::vector<float*> out(static_cast<size_t>(count));
    auto emit = [&](int y, int slotA, int slotB, float t) {
      for (int j = 0; j < count; ++j) {
        a[j] = at(j + 1, slotA);
        b[j] = at(j + 1, slotB);
        out[j] = dsts[j] + static_cast<size_t>(y) * w;
      }
      normalisedLerpRow(at(0, slotA), at(0, slotB), a.data(), b.data(), t, count, 0, w, out.data());
    };
    EnlargeBand(band * kBand, std::min(h, (band + 1) * kBand), ty, make, copy, emit);
  });
}

}  // namespace brivana
