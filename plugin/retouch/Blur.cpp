#include "plugin/retouch/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "plugin/gpu/Gpu.h"
#include "plugin/retouch/Blocks.h"
#include "plugin/retouch/Scale.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/Sse2.h"

namespace brivana {

namespace {

// Sigmas from here on (on planes of at least 64 x 64) are blurred at a quarter of the size in each direction.
constexpr float kQuarterSigma = 8.0f;
// Columns one vertical box strip walks together: the inner loop then runs along a row, four columns at a time, and
// the strip of a tall plane still fits in the processor cache between the passes.
constexpr int kColumnGroup = 32;
// The widest blur and box there are. A face is retouched at most about 600 pixels wide, so its blurs stay far below
// these; the bounds keep a wild sigma or radius (a control value no host should have passed) from overflowing the
// box widths or from running away in the running sums' set-up, which takes one step per pixel of radius on every
// row. A NaN sigma stays NaN: such a job is a copy.
constexpr float kMaxSigma = 4096.0f;
constexpr int kMaxBoxRadius = 16384;

bool Blurs(float sigma) { return sigma >= 0.5f; }  // false for NaN too: such a job is a copy

float BoundedSigma(float sigma) { return sigma > kMaxSigma ? kMaxSigma : sigma; }

bool QuarterSize(int w, int h, float sigma) { return w >= 64 && h >= 64 && sigma >= kQuarterSigma; }

// The widths of three box passes whose sum approximates a Gaussian of this sigma (the boxes-for-Gaussian rule):
// m passes of the largest odd width wl not above the ideal width, the rest of wl + 2, with m chosen to match the
// variance. Float arithmetic, so the widths are the same on every compiler.
void BoxWidths(float sigma, int widths[3]) {
  const float s2 = BoundedSigma(sigma) * BoundedSigma(sigma);
  const float ideal = std::sqrt(12.0f * s2 / 3.0f + 1.0f);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const float wlf = static_cast<float>(wl);
  const int m =
      static_cast<int>(std::round((12.0f * s2 - 3.0f * wlf * wlf - 12.0f * wlf - 9.0f) / (-4.0f * wlf - 4.0f)));
  for (int i = 0; i < 3; ++i) widths[i] = i < m ? wl : wl + 2;
}

// Rows of a horizontal running box, R rows at once: each row's sum is a chain of dependent additions, so walking
// several rows side by side keeps the processor busy. The sum is carried along each row; the middle stretch, where
// neither end of the window is clamped, skips the clamping.
template <int R>
void BoxRows(const float* s, size_t sStride, float* d, int w, int r, float scale) {
  float sum[R];
  for (int i = 0; i < R; ++i) sum[i] = 0;
  for (int k = -r; k <= r; ++k) {
    const int c = std::min(std::max(k, 0), w - 1);
    for (int i = 0; i < R; ++i) sum[i] += s[static_cast<size_t>(i) * sStride + c];
  }
  int x = 0;
  const int leftEnd = std::min(w, r);
  for (; x < leftEnd; ++x) {
    const int add = std::min(w - 1, x + r + 1);
    for (int i = 0; i < R; ++i) {
      const float* row = s + static_cast<size_t>(i) * sStride;
      d[static_cast<size_t>(i) * w + x] = scale * sum[i];
      sum[i] += row[add] - row[0];
    }
  }
  const int middleEnd = w - 1 - r;
#if BRIVANA_SSE2
  if (R == 4 && x + 4 <= middleEnd) {
    // Four rows as the four lanes: 4 x 4 blocks are transposed in, walked column by column, transposed out.
    const float* r0 = s;
    const float* r1 = s + sStride;
    const float* r2 = s + 2 * sStride;
    const float* r3 = s + 3 * sStride;
    float* d0 = d;
    float* d1 = d + static_cast<size_t>(w);
    float* d2 = d + 2 * static_cast<size_t>(w);
    float* d3 = d + 3 * static_cast<size_t>(w);
    const __m128 vscale = _mm_set1_ps(scale);
    __m128 vsum = _mm_loadu_ps(sum);
    for (; x + 4 <= middleEnd; x += 4) {
      __m128 a0 = _mm_loadu_ps(r0 + x + r + 1), a1 = _mm_loadu_ps(r1 + x + r + 1);
      __m128 a2 = _mm_loadu_ps(r2 + x + r + 1), a3 = _mm_loadu_ps(r3 + x + r + 1);
      __m128 b0 = _mm_loadu_ps(r0 + x - r), b1 = _mm_loadu_ps(r1 + x - r);
      __m128 b2 = _mm_loadu_ps(r2 + x - r), b3 = _mm_loadu_ps(r3 + x - r);
      _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
      _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
      __m128 o0 = _mm_mul_ps(vscale, vsum);
      vsum = _mm_add_ps(vsum, _mm_sub_ps(a0, b0));
      __m128 o1 = _mm_mul_ps(vscale, vsum);
      vsum = _mm_add_ps(vsum, _mm_sub_ps(a1, b1));
      __m128 o2 = _mm_mul_ps(vscale, vsum);
      vsum = _mm_add_ps(vsum, _mm_sub_ps(a2, b2));
      __m128 o3 = _mm_mul_ps(vscale, vsum);
      vsum = _mm_add_ps(vsum, _mm_sub_ps(a3, b3));
      _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
      _mm_storeu_ps(d0 + x, o0);
      _mm_storeu_ps(d1 + x, o1);
      _mm_storeu_ps(d2 + x, o2);
      _mm_storeu_ps(d3 + x, o3);
    }
    _mm_storeu_ps(sum, vsum);
  }
#endif
  for (; x < middleEnd; ++x) {
    for (int i = 0; i < R; ++i) {
      const float* row = s + static_cast<size_t>(i) * sStride;
      d[static_cast<size_t>(i) * w + x] = scale * sum[i];
      sum[i] += row[x + r + 1] - row[x - r];
    }
  }
  for (; x < w; ++x) {
    const int sub = std::max(0, x - r);
    for (int i = 0; i < R; ++i) {
      const float* row = s + static_cast<size_t>(i) * sStride;
      d[static_cast<size_t>(i) * w + x] = scale * sum[i];
      sum[i] += row[w - 1] - row[sub];
    }
  }
}

#if BRIVANA_SSE2
// Rows [0, rows) (rows <= 4) of a plane with this row stride, interleaved: the four floats at out + 4x hold column x
// of the four rows. Missing rows repeat the last one; their lanes are never written back.
void Interleave4(const float* s, size_t stride, int rows, int w, float* out) {
  const float* r[4];
  for (int i = 0; i < 4; ++i) r[i] = s + static_cast<size_t>(std::min(i, rows - 1)) * stride;
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    __m128 a0 = _mm_loadu_ps(r[0] + x), a1 = _mm_loadu_ps(r[1] + x);
    __m128 a2 = _mm_loadu_ps(r[2] + x), a3 = _mm_loadu_ps(r[3] + x);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _mm_storeu_ps(out + 4 * x, a0);
    _mm_storeu_ps(out + 4 * x + 4, a1);
    _mm_storeu_ps(out + 4 * x + 8, a2);
    _mm_storeu_ps(out + 4 * x + 12, a3);
  }
  for (; x < w; ++x) _mm_storeu_ps(out + 4 * x, _mm_setr_ps(r[0][x], r[1][x], r[2][x], r[3][x]));
}

// The way back: lanes [0, rows) of the interleaved buffer into rows of a plane with this row stride.
void Deinterleave4(const float* in, int w, float* d, size_t stride, int rows) {
  int x = 0;
  if (rows == 4) {
    for (; x + 4 <= w; x += 4) {
      __m128 a0 = _mm_loadu_ps(in + 4 * x), a1 = _mm_loadu_ps(in + 4 * x + 4);
      __m128 a2 = _mm_loadu_ps(in + 4 * x + 8), a3 = _mm_loadu_ps(in + 4 * x + 12);
      _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
      _mm_storeu_ps(d + x, a0);
      _mm_storeu_ps(d + stride + x, a1);
      _mm_storeu_ps(d + 2 * stride + x, a2);
      _mm_storeu_ps(d + 3 * stride + x, a3);
    }
  }
  for (; x < w; ++x) {
    for (int i = 0; i < rows; ++i) d[static_cast<size_t>(i) * stride + x] = in[4 * x + i];
  }
}

// A horizontal running box over interleaved rows, w wide, writing columns [0, n) (n <= w): each lane gets exactly
// the operations BoxRows gives its row (the same start sum, the same clamped indices, scale * sum, then sum +=
// added - dropped).
void BoxLanes(const float* in, float* out, int w, int n, int r, float scale) {
  auto at = [in](int x) { return _mm_loadu_ps(in + 4 * x); };
  __m128 sum = _mm_setzero_ps();
  for (int k = -r; k <= r; ++k) sum = _mm_add_ps(sum, at(std::min(std::max(k, 0), w - 1)));
  const __m128 vscale = _mm_set1_ps(scale);
  int x = 0;
  const int leftEnd = std::min(n, std::min(w, r));
  for (; x < leftEnd; ++x) {
    _mm_storeu_ps(out + 4 * x, _mm_mul_ps(vscale, sum));
    sum = _mm_add_ps(sum, _mm_sub_ps(at(std::min(w - 1, x + r + 1)), at(0)));
  }
  const int middleEnd = std::min(n, w - 1 - r);
  for (; x < middleEnd; ++x) {
    _mm_storeu_ps(out + 4 * x, _mm_mul_ps(vscale, sum));
    sum = _mm_add_ps(sum, _mm_sub_ps(at(x + r + 1), at(x - r)));
  }
  for (; x < n; ++x) {
    _mm_storeu_ps(out + 4 * x, _mm_mul_ps(vscale, sum));
    sum = _mm_add_ps(sum, _mm_sub_ps(at(w - 1), at(std::max(0, x - r))));
  }
}
#endif

#if BRIVANA_SSE2
// BoxColumns for exactly 4 * Q columns: with the count known to the compiler the Q running sums stay in registers
// instead of going through memory on every row, which would chain each row's additions to a store and a load.
template <int Q>
void BoxColumnsFixed(const float* s, size_t sStride, float* d, size_t dStride, int h, int rows, int r, float scale) {
  __m128 vsum[Q];
  for (int q = 0; q < Q; ++q) vsum[q] = _mm_setzero_ps();
  for (int k = -r; k <= r; ++k) {
    const float* row = s + static_cast<size_t>(std::min(std::max(k, 0), h - 1)) * sStride;
    for (int q = 0; q < Q; ++q) vsum[q] = _mm_add_ps(vsum[q], _mm_loadu_ps(row + 4 * q));
  }
  const __m128 vscale = _mm_set1_ps(scale);
  for (int y = 0; y < rows; ++y) {
    float* out = d + static_cast<size_t>(y) * dStride;
    const float* add = s + static_cast<size_t>(std::min(h - 1, y + r + 1)) * sStride;
    const float* sub = s + static_cast<size_t>(std::max(0, y - r)) * sStride;
    for (int q = 0; q < Q; ++q) {
      _mm_storeu_ps(out + 4 * q, _mm_mul_ps(vscale, vsum[q]));
      vsum[q] = _mm_add_ps(vsum[q], _mm_sub_ps(_mm_loadu_ps(add + 4 * q), _mm_loadu_ps(sub + 4 * q)));
    }
  }
}
#endif

// n columns (n <= kColumnGroup) of a vertical running box over h rows, walked row by row with one running sum per
// column, writing output rows [0, rows) (rows <= h): the sums read rows up to rows + r of the source, clamped to h.
// The source and destination rows are sStride and dStride floats apart, so a column strip can be read from a plane
// and written to a small buffer of its own, or back.
void BoxColumns(const float* s, size_t sStride, float* d, size_t dStride, int h, int rows, int r, float scale, int n) {
  int lanes = 0;  // columns summed four at a time
#if BRIVANA_SSE2
  static_assert(kColumnGroup == 32, "a whole strip is eight vectors");
  if (n == kColumnGroup) {
    BoxColumnsFixed<8>(s, sStride, d, dStride, h, rows, r, scale);
    return;
  }
  lanes = n / 4 * 4;
  __m128 vsum[kColumnGroup / 4];
  for (int q = 0; q < lanes / 4; ++q) vsum[q] = _mm_setzero_ps();
  for (int k = -r; k <= r; ++k) {
    const float* row = s + static_cast<size_t>(std::min(std::max(k, 0), h - 1)) * sStride;
    for (int q = 0; q < lanes / 4; ++q) vsum[q] = _mm_add_ps(vsum[q], _mm_loadu_ps(row + 4 * q));
  }
  const __m128 vscale = _mm_set1_ps(scale);
#endif
  float sum[kColumnGroup];
  for (int j = lanes; j < n; ++j) sum[j] = 0;
  for (int k = -r; k <= r; ++k) {
    const float* row = s + static_cast<size_t>(std::min(std::max(k, 0), h - 1)) * sStride;
    for (int j = lanes; j < n; ++j) sum[j] += row[j];
  }
  for (int y = 0; y < rows; ++y) {
    float* out = d + static_cast<size_t>(y) * dStride;
    const float* add = s + static_cast<size_t>(std::min(h - 1, y + r + 1)) * sStride;
    const float* sub = s + static_cast<size_t>(std::max(0, y - r)) * sStride;
#if BRIVANA_SSE2
    for (int q = 0; q < lanes / 4; ++q) {
      _mm_storeu_ps(out + 4 * q, _mm_mul_ps(vscale, vsum[q]));
      vsum[q] = _mm_add_ps(vsum[q], _mm_sub_ps(_mm_loadu_ps(add + 4 * q), _mm_loadu_ps(sub + 4 * q)));
    }
#endif
    for (int j = lanes; j < n; ++j) {
      out[j] = scale * sum[j];
      sum[j] += add[j] - sub[j];
    }
  }
}

// The radii of the three box passes for sigma, leaving out the passes of width 1 (they change nothing); returns
// how many there are.
int BoxRadii(float sigma, int radii[3]) {
  int widths[3];
  BoxWidths(sigma, widths);
  int n = 0;
  for (int width : widths) {
    if (width >= 3) radii[n++] = (width - 1) / 2;
  }
  return n;
}

// Where a plane holds values other than zero (NaN counts as other than zero): the first such column over all rows,
// and the first and last rows holding one. Empty when every value is zero.
struct Support {
  int firstCol = 0, firstRow = 0, lastRow = -1;
  std::vector<int> first, end;  // of each row: its first such column and one past its last, or w and 0
  bool Empty() const { return lastRow < firstRow; }
};

Support SupportOf(const float* p, int w, int h) {
  Support s;
  s.first.resize(static_cast<size_t>(h));
  s.end.resize(static_cast<size_t>(h));
  ParallelRows(h, [&](int y) {
    const float* row = p + static_cast<size_t>(y) * w;
    s.first[y] = firstNonZero(row, w);
    s.end[y] = s.first[y] == w ? 0 : endOfNonZero(row, w);
  });
  s.firstCol = w;
  for (int y = 0; y < h; ++y) {
    if (s.first[y] == w) continue;
    if (s.Empty()) s.firstRow = y;
    s.lastRow = y;
    s.firstCol = std::min(s.firstCol, s.first[y]);
  }
  return s;
}

// The box passes of one blur: their radii and scales, and how far they carry a value together, in each direction.
struct BoxPasses {
  int passes = 0;
  int radii[3] = {};
  float scales[3] = {};
  int reach = 0;
};

// How far the passes of one walk need to go (see BoxBlur): with the input's values other than zero ending before
// position tail[0] of a walk of n positions, pass k is constant from tail[k + 1] on and is walked over [0, ends[k])
// only, and the last pass's constant is written on from there. shortWalk is false where that would not be shorter.
struct Tails {
  int tail[4] = {};
  int ends[3] = {};
  bool shortWalk = false;
};

Tails TailsOf(int lastEnd, int n, const BoxPasses& p) {
  Tails t;
  t.tail[0] = lastEnd;
  for (int k = 0; k < p.passes; ++k) t.tail[k + 1] = t.tail[k] + p.radii[k];
  t.shortWalk = t.tail[p.passes] + 1 < n;
  if (t.shortWalk) {
    t.ends[p.passes - 1] = t.tail[p.passes] + 1;
    for (int k = p.passes - 2; k >= 0; --k) t.ends[k] = std::min(n, t.ends[k + 1] + p.radii[k + 1] + 1);
  }
  return t;
}

// Where the vertical walks go: the rows of a strip from ys on (rows of them), their constant tails, and the rows of
// scratch they read (none before ys, and with short walks none past tRows).
struct VerticalWalk {
  int ys = 0, rows = 0, tRows = 0;
  Tails tails;
};

// The horizontal passes of src into scratch (t), a few rows at a time; rows the support shows to be zero are
// written as zeros where the vertical walks read them.
void HorizontalPasses(const float* s, float* t, int w, int h, const BoxPasses& p, const Support& support,
                      const VerticalWalk& v) {
  const int passes = p.passes;
  const int* radii = p.radii;
  const float* scales = p.scales;
  const int ys = v.ys, tRows = v.tRows;
  constexpr int kRows = 4;
  // Zeros of scratch the vertical passes read, in rows [y0, y0 + count).
  auto fillZeroRows = [&](int y0, int count) {
    const int a = std::max(y0, ys), b = std::min(y0 + count, tRows);
    if (a < b) std::fill(t + static_cast<size_t>(a) * w, t + static_cast<size_t>(b) * w, 0.0f);
  };
  // Rows of src holding only zeros stay zero through the horizontal passes.
  auto zeroRows = [&](int y0, int count) {
    if (y0 + count <= support.firstRow || y0 > support.lastRow) {
      fillZeroRows(y0, count);
      return true;
    }
    return false;
  };
#if BRIVANA_SSE2
  const int reach = p.reach;
  ParallelRanges((h + kRows - 1) / kRows, [&](int g0, int g1) {
    // Four rows interleaved, the rows as the lanes, in two buffers the passes alternate between: the rows are
    // turned once on the way in and once on the way out, not in every pass.
    const std::unique_ptr<float[]> buffer(new float[static_cast<size_t>(8) * w]);
    float* bufs[2] = {buffer.get(), buffer.get() + static_cast<size_t>(4) * w};
    for (int g = g0; g < g1; ++g) {
      const int y0 = g * kRows, rows = std::min(h, y0 + kRows) - y0;
      if (zeroRows(y0, rows)) continue;
      int first = w, end = 0;
      for (int i = 0; i < rows; ++i) {
        first = std::min(first, support.first[y0 + i]);
        end = std::max(end, support.end[y0 + i]);
      }
      float* out = t + static_cast<size_t>(y0) * w;
      if (first == w) {
        fillZeroRows(y0, rows);
        continue;
      }
      // The walks start at gx: the window of the first pass there reaches no value other than zero of these rows,
      // nor does that of a later pass reach one its earlier passes spread there, so the sums are still +0. As the
      // vertical passes do past the last row, the passes stop where their sums have gone constant past the last
      // column holding a value (tail[k], from gx) and the last pass's constant is written on to the edge.
      const int gx = std::max(0, first - reach - 1), n = w - gx;
      const Tails hTails = TailsOf(end - gx, n, p);
      const int* tail = hTails.tail;
      const int* ends = hTails.ends;
      const bool tails = hTails.shortWalk;
      auto walk = [&](bool shortWalk) {
        // A short first pass reads its input up to ends[0] + r (its window's far edge, never clamped there).
        const int read = shortWalk ? std::min(n, ends[0] + radii[0] + 1) : n;
        Interleave4(s + static_cast<size_t>(y0) * w + gx, static_cast<size_t>(w), rows, read, bufs[0]);
        for (int k = 0; k < passes; ++k) {
          if (shortWalk && k > 0) {
            float lanes[4];
            _mm_storeu_ps(lanes, _mm_loadu_ps(bufs[k % 2] + static_cast<size_t>(4) * tail[k]));
            for (float v : lanes) {
              if (!std::isfinite(v)) return false;
            }
          }
          BoxLanes(bufs[k % 2], bufs[(k + 1) % 2], n, shortWalk ? ends[k] : n, radii[k], scales[k]);
        }
        if (shortWalk) {
          float* last = bufs[passes % 2];
          const __m128 c = _mm_loadu_ps(last + static_cast<size_t>(4) * tail[passes]);
          for (int x = ends[passes - 1]; x < n; ++x) _mm_storeu_ps(last + static_cast<size_t>(4) * x, c);
        }
        return true;
      };
      if (!tails || !walk(true)) walk(false);
      for (int i = 0; i < rows; ++i)
        std::fill(out + static_cast<size_t>(i) * w, out + static_cast<size_t>(i) * w + gx, 0.0f);
      Deinterleave4(bufs[passes % 2], n, out + gx, static_cast<size_t>(w), rows);
    }
  });
#else
  ParallelRanges((h + kRows - 1) / kRows, [&](int g0, int g1) {
    // Two buffers of kRows rows that the passes before the last one alternate between.
    const std::unique_ptr<float[]> buffer(new float[passes > 1 ? static_cast<size_t>(2) * kRows * w : 1]);
    float* bufs[2] = {buffer.get(), buffer.get() + static_cast<size_t>(kRows) * w};
    for (int g = g0; g < g1; ++g) {
      const int y0 = g * kRows, rows = std::min(h, y0 + kRows) - y0;
      if (zeroRows(y0, rows)) continue;
      const float* in = s + static_cast<size_t>(y0) * w;
      for (int k = 0; k < passes; ++k) {
        float* out = k == passes - 1 ? t + static_cast<size_t>(y0) * w : bufs[k % 2];
        if (rows == kRows) {
          BoxRows<kRows>(in, static_cast<size_t>(w), out, w, radii[k], scales[k]);
        } else {
          for (int i = 0; i < rows; ++i)
            BoxRows<1>(in + static_cast<size_t>(i) * w, static_cast<size_t>(w), out + static_cast<size_t>(i) * w, w,
                       radii[k], scales[k]);
        }
        in = out;
      }
    }
  });
#endif
}

// The vertical passes of scratch (t) into dst (d), a strip of columns at a time; a strip walked whole clears the
// rows of scratch the horizontal passes left as they were.
void VerticalPasses(float* t, float* d, int w, int h, const BoxPasses& p, const Support& support,
                    const VerticalWalk& v) {
  const int passes = p.passes;
  const int* radii = p.radii;
  const float* scales = p.scales;
  const int ys = v.ys, rows = v.rows, tRows = v.tRows;
  const int* vTail = v.tails.tail;
  const int* vEnds = v.tails.ends;
  const bool vTails = v.tails.shortWalk;
  // Columns before this one are zero in scratch, and so in dst.
  const int zeroCols = std::max(0, support.firstCol - p.reach);
  auto finiteRow = [](const float* row, int n) {
    for (int j = 0; j < n; ++j) {
      if (!std::isfinite(row[j])) return false;
    }
    return true;
  };
  ParallelRanges((w + kColumnGroup - 1) / kColumnGroup, [&](int g0, int g1) {
    const std::unique_ptr<float[]> buffer(new float[passes > 1 ? static_cast<size_t>(2) * kColumnGroup * rows : 1]);
    float* bufs[2] = {buffer.get(), buffer.get() + static_cast<size_t>(kColumnGroup) * rows};
    for (int g = g0; g < g1; ++g) {
      const int x0 = g * kColumnGroup, cols = std::min(w, x0 + kColumnGroup) - x0;
      const int zeroTo = x0 + cols <= zeroCols ? h : ys;  // rows of this strip that are zero in dst
      for (int y = 0; y < zeroTo; ++y)
        std::fill(d + static_cast<size_t>(y) * w + x0, d + static_cast<size_t>(y) * w + x0 + cols, 0.0f);
      if (zeroTo == h) continue;
      // Walks the passes, over their ends when short; false, with nothing of use written, when a constant stretch
      // of an input is not finite.
      auto walk = [&](bool shortWalk) {
        const float* in = t + static_cast<size_t>(ys) * w + x0;
        size_t inStride = static_cast<size_t>(w);
        for (int k = 0; k < passes; ++k) {
          if (shortWalk && k > 0 && !finiteRow(in + static_cast<size_t>(vTail[k]) * inStride, cols)) return false;
          const bool last = k == passes - 1;
          float* out = last ? d + static_cast<size_t>(ys) * w + x0 : bufs[k % 2];
          const size_t outStride = last ? static_cast<size_t>(w) : static_cast<size_t>(kColumnGroup);
          BoxColumns(in, inStride, out, outStride, rows, shortWalk ? vEnds[k] : rows, radii[k], scales[k], cols);
          in = out;
          inStride = outStride;
        }
        if (shortWalk) {
          const float* from = d + static_cast<size_t>(ys + vTail[passes]) * w + x0;
          for (int y = ys + vEnds[passes - 1]; y < h; ++y)
            std::copy(from, from + cols, d + static_cast<size_t>(y) * w + x0);
        }
        return true;
      };
      if (vTails && walk(true)) continue;
      for (int y = tRows; y < h; ++y)
        std::fill(t + static_cast<size_t>(y) * w + x0, t + static_cast<size_t>(y) * w + x0 + cols, 0.0f);
      walk(false);
    }
  });
}

// dst = the box passes of the widths for sigma over src. The horizontal passes commute with the vertical ones, so
// all horizontal passes run first, on a few rows at a time held in cache, into scratch; then all vertical passes,
// on a strip of columns at a time held in cache, into dst. Each plane is thus read and written twice in all,
// whatever the number of passes. src may be dst; support is SupportOf(src).
//
// Most planes blurred here are masks and masked products, zero far from the face. A running sum that has seen only
// zeros is exactly +0 (adding a zero of either sign to +0 gives +0), so every box value before the reach of the
// first value other than zero is +0, in each direction: those stretches are written as zeros instead of summed, and
// the sums start at the edge of the reach, where they are still +0, giving the bits of the whole walk. Past the
// last such value the sums carry their rounding, so the walks always run on to the far edge.
void BoxBlur(const float* src, float* dst, std::vector<float>& scratch, int w, int h, float sigma,
             const Support& support) {
  BoxPasses p;
  p.passes = BoxRadii(sigma, p.radii);
  if (p.passes == 0) {
    if (src != dst) std::copy(src, src + static_cast<size_t>(w) * h, dst);
    return;
  }
  for (int k = 0; k < p.passes; ++k) {
    p.scales[k] = 1.0f / static_cast<float>(2 * p.radii[k] + 1);
    p.reach += p.radii[k];
  }
  if (support.Empty()) {
    std::fill(dst, dst + static_cast<size_t>(w) * h, 0.0f);
    return;
  }
  // The walks start at row ys: the window of the first pass there reaches no value other than zero, nor does that
  // of a later pass reach one its earlier passes spread there.
  VerticalWalk v;
  v.ys = std::max(0, support.firstRow - p.reach - 1);
  v.rows = h - v.ys;
  // Rows of scratch past the support's last row are +0, so from row tail[0] on every input of the first vertical
  // pass is the same, and once a pass's window lies wholly past the start of its input's constant stretch, the sum
  // adds c - c = +0 (c finite) and stays as it is: pass k is constant from row tail[k + 1] = tail[k] + r on. Each
  // pass is walked only over the rows the next one reads, and the last pass's constant rows are copied from its
  // first one. The inputs of the second and later passes are checked to be finite there; a strip where one is not
  // is walked whole, writing the zeros of scratch's rows past tRows for its columns first.
  v.tails = TailsOf(support.lastRow + 1 - v.ys, v.rows, p);
  v.tRows = v.tails.shortWalk ? v.ys + std::min(v.rows, v.tails.ends[0] + p.radii[0] + 1) : h;

  HorizontalPasses(src, scratch.data(), w, h, p, support, v);
  VerticalPasses(scratch.data(), dst, w, h, p, support, v);
}

// Whether blurMany, on the CPU, blurs a job of this sigma at the quarter size sw x sh.
bool ReducedOnCpu(int sw, int sh, float sigma) { return sw >= 16 && sh >= 16 && sigma >= kQuarterSigma; }

// The sigma of a quarter-size blur: scaled with the horizontal factor.
float ReducedSigma(int w, int sw, float sigma) {
  return BoundedSigma(sigma) / (static_cast<float>(w) / static_cast<float>(sw));
}

// maskedBlurs as one GPU batch: for each sigma the mask job, then the plane jobs normalised by it.
bool GpuMaskedBlurs(const std::vector<ConstPlaneView>& planes, ConstPlaneView mask, const std::vector<float>& sigmas,
                    MaskedBlurs& result, std::vector<PooledPlane>& blurredMask) {
  const int P = result.planeCount, R = result.sigmaCount;
  const int w = mask.width, h = mask.height;
  const int sw = std::max(1, w / 4), sh = std::max(1, h / 4);
  std::vector<GpuBlurJob> gpu;
  gpu.reserve(static_cast<size_t>(R) * (P + 1));
  for (int i = 0; i < R; ++i) {
    const int maskJob = static_cast<int>(gpu.size());
    GpuBlurJob m;
    m.src = mask.data;
    m.dst = blurredMask[i].data();
    m.sigma = BoundedSigma(sigmas[i]);
    m.reduced = QuarterSize(w, h, sigmas[i]);
    gpu.push_back(m);
    for (int j = 0; j < P; ++j) {
      GpuBlurJob g;
      g.src = planes[j].data;
      g.weight = mask.data;
      g.dst = result.At(j, i).data();
      g.sigma = m.sigma;
      g.normaliseBy = maskJob;
      g.reduced = m.reduced;
      gpu.push_back(g);
    }
  }
  return GpuBlurJobs(static_cast<int>(gpu.size()), gpu.data(), w, h, sw, sh);
}

// Each plane times the mask, element by element, in spare planes (they cost no fresh pages).
std::vector<PooledPlane> MaskProducts(const std::vector<ConstPlaneView>& planes, ConstPlaneView mask) {
  const size_t N = static_cast<size_t>(mask.width) * mask.height;
  std::vector<PooledPlane> products(planes.size());
  for (size_t j = 0; j < planes.size(); ++j) {
    products[j] = PooledPlane::Take(N);
    const float* s = planes[j].data;
    const float* m = mask.data;
    float* o = products[j].data();
    ParallelBlocks(static_cast<int>(N), [=](int begin, int end) {
      int k = begin;
#if BRIVANA_SSE2
      for (; k + 4 <= end; k += 4) _mm_storeu_ps(o + k, _mm_mul_ps(_mm_loadu_ps(s + k), _mm_loadu_ps(m + k)));
#endif
      for (; k < end; ++k) o[k] = s[k] * m[k];
    });
  }
  return products;
}

// The sigmas of maskedBlurs that run at a quarter of the size: the mask and each product are shrunk once for all
// of them and blurred into small planes of their own, as blurMany does it. For the r-th of reducedSigmas the result
// holds its blurred mask, then its blurred products, from element r * (products + 1) on.
std::vector<PooledPlane> ReducedSmallBlurs(ConstPlaneView mask, const std::vector<PooledPlane>& products,
                                           const std::vector<float>& sigmas, const std::vector<int>& reducedSigmas) {
  const int P = static_cast<int>(products.size());
  const int w = mask.width, h = mask.height;
  const int sw = std::max(1, w / 4), sh = std::max(1, h / 4);
  std::vector<PooledPlane> shrunk(P + 1);
  shrunk[0] = PooledPlane(shrink(mask, sw, sh));
  for (int j = 0; j < P; ++j) shrunk[j + 1] = PooledPlane(shrink(ViewOf(products[j], w, h), sw, sh));
  const size_t count = reducedSigmas.size() * (P + 1);
  std::vector<PooledPlane> small(count);
  std::vector<BlurJob> smallJobs(count);
  for (size_t k = 0; k < count; ++k) {
    small[k] = PooledPlane::Take(static_cast<size_t>(sw) * sh);  // the blur or the copy writes every value
    smallJobs[k] = BlurJob{ViewOf(shrunk[k % (P + 1)], sw, sh), ViewOf(small[k], sw, sh),
                           ReducedSigma(w, sw, sigmas[reducedSigmas[k / (P + 1)]])};
  }
  blurSet(smallJobs);
  return small;
}

// out[j][k] = in[j][k] * (1 / max(1e-4, bm[k])) for k in [begin, end): one reciprocal per pixel, shared by the
// planes; the floor keeps an empty mask from dividing by 0. in and out may be the same planes.
void DivideRange(const float* bm, const float* const* in, float* const* out, int count, int begin, int end) {
  int k = begin;
#if BRIVANA_SSE2
  // max(bm, floor) picks the floor for a NaN, as std::max(floor, bm) does.
  const __m128 one = _mm_set1_ps(1.0f), floor = _mm_set1_ps(1e-4f);
  for (; k + 4 <= end; k += 4) {
    const __m128 inv = _mm_div_ps(one, _mm_max_ps(_mm_loadu_ps(bm + k), floor));
    for (int j = 0; j < count; ++j) _mm_storeu_ps(out[j] + k, _mm_mul_ps(_mm_loadu_ps(in[j] + k), inv));
  }
#endif
  for (; k < end; ++k) {
    const float inv = 1.0f / std::max(1e-4f, bm[k]);
    for (int j = 0; j < count; ++j) out[j][k] = in[j][k] * inv;
  }
}

// result(j, i) *= 1 / max(1e-4, blurredMask[i]) for the given sigmas.
void DivideByBlurredMask(const std::vector<PooledPlane>& blurredMask, const std::vector<int>& sigmaIndices, int n,
                         MaskedBlurs& result) {
  const int P = result.planeCount;
  std::vector<float*> outs(P);
  for (int i : sigmaIndices) {
    const float* bm = blurredMask[i].data();
    for (int j = 0; j < P; ++j) outs[j] = result.At(j, i).data();
    float* const* o = outs.data();
    ParallelBlocks(n, [=](int begin, int end) { DivideRange(bm, o, o, P, begin, end); });
  }
}

}  // namespace

namespace {

// What boxH and boxV share: the box of radius r over src into dst (resized to its size), by
// pass(src, dst data, r, 1 / (2r + 1)) once src is known not to lie in dst and r is at least 1.
template <class Pass>
void Box(ConstPlaneView src, std::vector<float>& dst, int r, Pass pass) {
  const int w = src.width, h = src.height;
  if (w <= 0 || h <= 0) return;
  if (LiesIn(src, dst)) {  // the running sums would read values the box has already overwritten
    const std::vector<float> copy = CopyOf(src);
    Box(ViewOf(copy, w, h), dst, r, pass);
    return;
  }
  dst.resize(static_cast<size_t>(w) * h);
  if (r <= 0) {
    for (int y = 0; y < h; ++y) std::copy(src.Row(y), src.Row(y) + w, dst.data() + static_cast<size_t>(y) * w);
    return;
  }
  r = std::min(r, kMaxBoxRadius);
  pass(src, dst.data(), r, 1.0f / static_cast<float>(2 * r + 1));
}

}  // namespace

void boxH(ConstPlaneView src, std::vector<float>& dst, int r) {
  Box(src, dst, r, [](ConstPlaneView s, float* d, int r, float scale) {
    const int w = s.width, h = s.height;
    constexpr int kRows = 4;
    ParallelRows((h + kRows - 1) / kRows, [=](int g) {
      const int y0 = g * kRows, y1 = std::min(h, y0 + kRows);
      if (y1 - y0 == kRows) {
        BoxRows<kRows>(s.Row(y0), static_cast<size_t>(s.stride), d + static_cast<size_t>(y0) * w, w, r, scale);
      } else {
        for (int y = y0; y < y1; ++y)
          BoxRows<1>(s.Row(y), static_cast<size_t>(s.stride), d + static_cast<size_t>(y) * w, w, r, scale);
      }
    });
  });
}

void boxV(ConstPlaneView src, std::vector<float>& dst, int r) {
  Box(src, dst, r, [](ConstPlaneView s, float* d, int r, float scale) {
    const int w = s.width, h = s.height;
    ParallelRows((w + kColumnGroup - 1) / kColumnGroup, [=](int g) {
      const int x0 = g * kColumnGroup;
      BoxColumns(s.data + x0, static_cast<size_t>(s.stride), d + x0, static_cast<size_t>(w), h, h, r, scale,
                 std::min(w, x0 + kColumnGroup) - x0);
    });
  });
}

namespace {

bool SameSize(ConstPlaneView a, ConstPlaneView b) { return a.width == b.width && a.height == b.height; }

// Whether the batch is done here, job by job: an empty batch, or one the passes cannot take whole (jobs of several
// sizes, or on rectangles of larger planes), each of whose jobs then runs through whole planes of its own. run is
// blurSet or blurMany.
bool RunApart(const std::vector<BlurJob>& jobs, void (*run)(const std::vector<BlurJob>&)) {
  if (jobs.empty()) return true;
  const auto whole = [&](const BlurJob& job) {
    return job.src.Contiguous() && ConstPlaneView(job.dst).Contiguous() && SameSize(job.src, jobs[0].src) &&
           SameSize(job.dst, job.src);
  };
  if (std::all_of(jobs.begin(), jobs.end(), whole)) return false;
  for (const BlurJob& job : jobs) {
    const int w = job.src.width, h = job.src.height;
    if (w <= 0 || h <= 0) continue;
    const std::vector<float> src = CopyOf(job.src);
    std::vector<float> dst(src.size());
    run({BlurJob{ViewOf(src, w, h), ViewOf(dst, w, h), job.sigma}});
    const int cols = std::min(w, job.dst.width), rows = std::min(h, job.dst.height);
    for (int y = 0; y < rows; ++y)
      std::copy(dst.data() + static_cast<size_t>(y) * w, dst.data() + static_cast<size_t>(y) * w + cols,
                job.dst.Row(y));
  }
  return true;
}

}  // namespace

void blurSet(const std::vector<BlurJob>& jobs) {
  if (RunApart(jobs, blurSet)) return;
  const int w = jobs[0].src.width, h = jobs[0].src.height;
  if (w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<const BlurJob*> blurs;
  for (const BlurJob& job : jobs) {
    if (!Blurs(job.sigma)) {
      if (job.dst.data != job.src.data) std::copy(job.src.data, job.src.data + n, job.dst.data);
      continue;
    }
    blurs.push_back(&job);
  }
  if (blurs.empty()) return;

  if (static_cast<int64_t>(w) * h >= kGpuMinPixels) {
    std::vector<const float*> srcs;
    std::vector<float*> dsts;
    std::vector<float> sigmas;
    for (const BlurJob* job : blurs) {
      srcs.push_back(job->src.data);
      dsts.push_back(job->dst.data);
      sigmas.push_back(BoundedSigma(job->sigma));
    }
    if (GpuBlurPlanes(static_cast<int>(blurs.size()), srcs.data(), dsts.data(), sigmas.data(), w, h)) return;
  }

  PooledPlane scratch = PooledPlane::Take(n);  // every pass overwrites all of it
  // Jobs on the same source (a mask or a product at several sigmas) share its support, found once; once a job has
  // written a plane, its support is found afresh for the jobs after it that read it.
  std::vector<std::pair<const float*, Support>> supports;
  for (const BlurJob* job : blurs) {
    auto known =
        std::find_if(supports.begin(), supports.end(), [&](const auto& s) { return s.first == job->src.data; });
    if (known == supports.end()) known = supports.insert(known, {job->src.data, SupportOf(job->src.data, w, h)});
    BoxBlur(job->src.data, job->dst.data, scratch, w, h, job->sigma, known->second);
    supports.erase(
        std::remove_if(supports.begin(), supports.end(), [&](const auto& s) { return s.first == job->dst.data; }),
        supports.end());
  }
}

void blurMany(const std::vector<BlurJob>& jobs) {
  if (RunApart(jobs, blurMany)) return;
  const int w = jobs[0].src.width, h = jobs[0].src.height;
  if (w <= 0 || h <= 0) return;
  const int sw = std::max(1, w / 4), sh = std::max(1, h / 4);

  if (static_cast<int64_t>(w) * h >= kGpuMinPixels) {
    std::vector<GpuBlurJob> gpu;
    gpu.reserve(jobs.size());
    for (const BlurJob& job : jobs) {
      GpuBlurJob g;
      g.src = job.src.data;
      g.dst = job.dst.data;
      g.sigma = BoundedSigma(job.sigma);
      g.reduced = QuarterSize(w, h, job.sigma);
      gpu.push_back(g);
    }
    if (GpuBlurJobs(static_cast<int>(gpu.size()), gpu.data(), w, h, sw, sh)) return;
  }

  std::vector<BlurJob> full;
  std::vector<const BlurJob*> reduced;
  for (const BlurJob& job : jobs) {
    if (ReducedOnCpu(sw, sh, job.sigma)) {
      reduced.push_back(&job);
    } else {
      full.push_back(job);
    }
  }
  if (!full.empty()) blurSet(full);
  if (reduced.empty()) return;

  // A source read by several jobs (the mask and the products of a normalised blur at several sigmas) is shrunk
  // once; each job then blurs from that shrunk source into a small plane of its own.
  const int count = static_cast<int>(reduced.size());
  std::vector<const float*> sources;
  std::vector<int> sourceOf(count);
  for (int k = 0; k < count; ++k) {
    const float* src = reduced[k]->src.data;
    const auto it = std::find(sources.begin(), sources.end(), src);
    sourceOf[k] = static_cast<int>(it - sources.begin());
    if (it == sources.end()) sources.push_back(src);
  }
  // One source after another, each shrink spread over the pool inside.
  std::vector<PooledPlane> shrunk(sources.size()), small(count);
  for (size_t u = 0; u < sources.size(); ++u) shrunk[u] = PooledPlane(shrink({sources[u], w, h, w}, sw, sh));
  std::vector<BlurJob> smallJobs(count);
  for (int k = 0; k < count; ++k) {
    small[k] = PooledPlane::Take(static_cast<size_t>(sw) * sh);  // the blur or the copy writes every value
    smallJobs[k] =
        BlurJob{ViewOf(shrunk[sourceOf[k]], sw, sh), ViewOf(small[k], sw, sh), ReducedSigma(w, sw, reduced[k]->sigma)};
  }
  blurSet(smallJobs);
  shrunk.clear();
  for (int k = 0; k < count; ++k) {
    enlargeInto(ViewOf(small[k], sw, sh), reduced[k]->dst);
    small[k] = PooledPlane();
  }
}

NormalisedBlurs normalisedBlurs(const std::vector<ConstPlaneView>& planes, ConstPlaneView mask,
                                const std::vector<float>& sigmas) {
  // Rectangles of larger planes are taken whole first: every step below walks whole planes, and nothing kept in the
  // record points into them.
  if (!mask.Contiguous() ||
      std::any_of(planes.begin(), planes.end(), [](ConstPlaneView p) { return !p.Contiguous(); })) {
    const std::vector<float> maskCopy = CopyOf(mask);
    std::vector<std::vector<float>> copies;
    std::vector<ConstPlaneView> views;
    for (ConstPlaneView p : planes) copies.push_back(CopyOf(p));
    for (const std::vector<float>& c : copies) views.push_back(ViewOf(c, mask.width, mask.height));
    return normalisedBlurs(views, ViewOf(maskCopy, mask.width, mask.height), sigmas);
  }
  const int w = mask.width, h = mask.height;
  const int P = static_cast<int>(planes.size()), R = static_cast<int>(sigmas.size());
  const size_t N = static_cast<size_t>(w) * h;
  NormalisedBlurs b;
  b.width = w;
  b.height = h;
  b.full.planeCount = P;
  b.full.sigmaCount = R;
  b.full.blurs.resize(static_cast<size_t>(P) * R);
  b.blurredMask.resize(R);
  if (R == 0 || N == 0) return b;

  // Every plane taken here is written whole below (by the GPU, or by the blurs), so its storage may come from the
  // spare planes.
  if (static_cast<int64_t>(w) * h >= kGpuMinPixels) {
    for (PooledPlane& r : b.full.blurs) r = PooledPlane::Take(N);
    for (PooledPlane& m : b.blurredMask) m = PooledPlane::Take(N);
    if (GpuMaskedBlurs(planes, mask, sigmas, b.full, b.blurredMask)) {
      b.normalised = true;
      return b;
    }
  }

  // Each plane times the mask once, shared by the jobs of every sigma; the quarter-size path then also shrinks each
  // product only once.
  std::vector<PooledPlane> products = MaskProducts(planes, mask);
  // Sigmas blurMany would run at a quarter of the size are done here at that size, so that their enlargement and
  // the division by the blurred mask can be one pass; the others go through blurMany whole.
  const int sw = std::max(1, w / 4), sh = std::max(1, h / 4);
  std::vector<BlurJob> jobs;
  for (int i = 0; i < R; ++i) {
    if (ReducedOnCpu(sw, sh, sigmas[i])) {
      b.reducedSigmas.push_back(i);
      continue;
    }
    if (b.blurredMask[i].size() != N) b.blurredMask[i] = PooledPlane::Take(N);
    jobs.push_back(BlurJob{mask, ViewOf(b.blurredMask[i], w, h), sigmas[i]});
    for (int j = 0; j < P; ++j) {
      PooledPlane& dst = b.full.blurs[b.full.Index(j, i)];
      if (dst.size() != N) dst = PooledPlane::Take(N);
      jobs.push_back(BlurJob{ViewOf(products[j], w, h), ViewOf(dst, w, h), sigmas[i]});
    }
  }
  if (!jobs.empty()) blurMany(jobs);
  if (!b.reducedSigmas.empty()) {
    b.smallWidth = sw;
    b.smallHeight = sh;
    b.small = ReducedSmallBlurs(mask, products, sigmas, b.reducedSigmas);
  }
  return b;
}

void forNormalisedRows(const NormalisedBlurs& b, ConstPlaneView need,
                       const std::function<void(int, int, const float* const*)>& row) {
  const int w = b.width, h = b.height, P = b.full.planeCount, R = b.full.sigmaCount;
  if (w <= 0 || h <= 0 || P <= 0 || R <= 0 || need.width != w || need.height != h) return;
  const int Q = static_cast<int>(b.reducedSigmas.size()), n = P + 1, sw = b.smallWidth;
  std::vector<int> fullSigmas;
  for (int i = 0; i < R; ++i) {
    if (std::find(b.reducedSigmas.begin(), b.reducedSigmas.end(), i) == b.reducedSigmas.end()) fullSigmas.push_back(i);
  }
  const Taps tx = Q > 0 ? EnlargeTaps(sw, w) : Taps(), ty = Q > 0 ? EnlargeTaps(b.smallHeight, h) : Taps();
  const size_t W = static_cast<size_t>(w);
  // As enlargeInto does, a band of rows keeps the horizontally interpolated source rows it has made.
  constexpr int kBand = kEnlargeBand;
  ParallelRows((h + kBand - 1) / kBand, [&](int band) {
    const int yBegin = band * kBand, yEnd = std::min(h, yBegin + kBand);
    int x0 = w;
    for (int y = yBegin; y < yEnd && x0 > 0; ++y) {
      const float* r = need.Row(y);
      for (int x = 0; x < x0; ++x) {
        if (r[x] > 0) {
          x0 = x;
          break;
        }
      }
    }
    if (x0 == w) return;
    // Two slots for every source of every reduced sigma, then a row for every value made here. Every value used is
    // written before it is read.
    const std::unique_ptr<float[]> buffer(new float[(static_cast<size_t>(2) * Q * n + static_cast<size_t>(P) * R) * W]);
    auto slot = [&](int q, int k, int s) { return buffer.get() + (static_cast<size_t>(q * n + k) * 2 + s) * W; };
    float* const made = buffer.get() + static_cast<size_t>(2) * Q * n * W;
    std::vector<const float*> values(static_cast<size_t>(P) * R), a(P), c(P);
    std::vector<float*> out(P);
    auto emit = [&](int y, int slotA, int slotB, float t) {
      const size_t at = static_cast<size_t>(y) * W;
      for (int i : fullSigmas) {
        for (int j = 0; j < P; ++j) {
          a[j] = b.full.At(j, i).data() + at;
          out[j] = made + b.full.Index(j, i) * W;
          values[b.full.Index(j, i)] = b.normalised ? a[j] : out[j];
        }
        if (!b.normalised) DivideRange(b.blurredMask[i].data() + at, a.data(), out.data(), P, x0, w);
      }
      for (int q = 0; q < Q; ++q) {
        const int i = b.reducedSigmas[q];
        for (int j = 0; j < P; ++j) {
          a[j] = slot(q, j + 1, slotA);
          c[j] = slot(q, j + 1, slotB);
          out[j] = made + b.full.Index(j, i) * W;
          values[b.full.Index(j, i)] = out[j];
        }
        normalisedLerpRow(slot(q, 0, slotA), slot(q, 0, slotB), a.data(), c.data(), t, P, x0, w, out.data());
      }
      row(y, x0, values.data());
    };
    if (Q == 0) {
      for (int y = yBegin; y < yEnd; ++y) emit(y, 0, 1, 0.0f);
      return;
    }
    auto make = [&](int sy, int s) {
      for (int q = 0; q < Q; ++q) {
        for (int k = 0; k < n; ++k)
          lerpRow(b.small[static_cast<size_t>(q) * n + k].data() + static_cast<size_t>(sy) * sw, tx, slot(q, k, s), x0,
                  w);
      }
    };
    auto copy = [&](int from, int to) {
      for (int q = 0; q < Q; ++q) {
        for (int k = 0; k < n; ++k) std::copy(slot(q, k, from) + x0, slot(q, k, from) + W, slot(q, k, to) + x0);
      }
    };
    EnlargeBand(yBegin, yEnd, ty, make, copy, emit);
  });
}

MaskedBlurs maskedBlurs(const std::vector<ConstPlaneView>& planes, ConstPlaneView mask,
                        const std::vector<float>& sigmas) {
  NormalisedBlurs b = normalisedBlurs(planes, mask, sigmas);
  if (b.normalised) return std::move(b.full);
  const int w = b.width, h = b.height, P = b.full.planeCount, n = P + 1;
  const size_t N = static_cast<size_t>(w) * h;
  std::vector<const float*> from(P);
  std::vector<float*> to(P);
  for (size_t q = 0; q < b.reducedSigmas.size(); ++q) {
    const int i = b.reducedSigmas[q];
    for (int j = 0; j < P; ++j) {
      PooledPlane& dst = b.full.blurs[b.full.Index(j, i)];
      if (dst.size() != N) dst = PooledPlane::Take(N);  // enlargeNormalisedInto writes every value
      from[j] = b.small[q * n + j + 1].data();
      to[j] = dst.data();
    }
    enlargeNormalisedInto(b.small[q * n].data(), from.data(), to.data(), P, b.smallWidth, b.smallHeight, w, h);
  }
  b.small.clear();
  std::vector<int> fullSigmas;
  for (int i = 0; i < b.full.sigmaCount; ++i) {
    if (std::find(b.reducedSigmas.begin(), b.reducedSigmas.end(), i) == b.reducedSigmas.end()) fullSigmas.push_back(i);
  }
  DivideByBlurredMask(b.blurredMask, fullSigmas, static_cast<int>(N), b.full);
  return std::move(b.full);
}

}  // namespace brivana
