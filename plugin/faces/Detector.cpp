#include "plugin/faces/Detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/faces/SparePool.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/Sse2.h"

namespace brivana {
namespace {

constexpr const char* kOutputNames[12] = {"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                                          "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
constexpr int kStrides[3] = {8, 16, 32};
constexpr float kOverlapLimit = 0.3f;

// Blob-pixel origins of the 640-wide windows along one side of length `side` (blob pixels): 0, then every 320
// while a window still fits, then one window flush with the far edge.
std::vector<int> TileOrigins(int side) {
  std::vector<int> origins{0};
  if (side > 960)
    for (int v = 320; v < side - kBlobSide; v += 320) origins.push_back(v);
  if (side > kBlobSide) origins.push_back(side - kBlobSide);
  return origins;
}

// Blobs in use at once: one per pass running, on every thread face finding runs on.
SparePool<float>& BlobPool() {
  static SparePool<float>* pool = new SparePool<float>(8);  // lives as long as the process
  return *pool;
}

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

float Overlap(const Detection& a, const Detection& b) {
  const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
  const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
  const float inter = iw * ih;
  return inter / (a.w * a.h + b.w * b.h - inter + 1e-6f);
}

// Decodes the twelve outputs of one pass; a stride whose tensors cannot be read is skipped.
void DecodeTile(Ort* ort, const std::vector<OrtValue*>& outputs, const Tile& tile, float threshold,
                std::vector<Detection>& out) {
  constexpr size_t kValuesPerCell[4] = {1, 1, 4, 10};  // cls, obj, bbox, kps
  for (int s = 0; s < 3; ++s) {
    const size_t cells = static_cast<size_t>(kBlobSide / kStrides[s]) * (kBlobSide / kStrides[s]);
    float* data[4] = {};
    bool ok = true;
    for (int kind = 0; kind < 4 && ok; ++kind)
      ok = (data[kind] = OutputData(*ort, outputs[kind * 3 + s], cells * kValuesPerCell[kind])) != nullptr;
    if (ok) DecodeStride(kStrides[s], data[0], data[1], data[2], data[3], tile, threshold, out);
  }
}

// The two neighbours of a bilinear sample along one axis and their weights. A neighbour outside the image gets
// weight 0 and a clamped index, so reading it is safe and adds nothing, as in SampleBilinear.
struct Taps {
  int i0 = 0, i1 = 0;
  float w0 = 0, w1 = 0;
};

Taps TapsAt(float x, int size) {
  const float xs = x - 0.5f;
  const float fi = std::floor(xs);
  const float f = xs - fi;
  Taps t;
  if (!(fi >= -1.0f && fi < size)) return t;  // both neighbours outside (also NaN)
  const int i = static_cast<int>(fi);
  t.w0 = i >= 0 ? 1 - f : 0.0f;
  t.w1 = i + 1 < size ? f : 0.0f;
  t.i0 = std::max(0, i);
  t.i1 = std::min(size - 1, i + 1);
  return t;
}

// One blob row in general: the mean of N x N bilinear samples per blob pixel, with SampleBilinear's arithmetic
// (N is a template argument so the sample loops unroll).
template <int N>
void BlobRow(const Img& img, const Taps* rowTaps, const Taps* colTaps, int c, int cols, float norm, float* blue,
             float* green, float* red) {
  for (; c < cols; ++c) {
    float sum[3] = {0, 0, 0};
    for (int i = 0; i < N; ++i) {
      const Taps& ty = rowTaps[i];
      const uint8_t* row0 = img.data + static_cast<ptrdiff_t>(ty.i0) * img.stride;
      const uint8_t* row1 = img.data + static_cast<ptrdiff_t>(ty.i1) * img.stride;
      for (int j = 0; j < N; ++j) {
        const Taps& tx = colTaps[c * N + j];
        const float w[4] = {tx.w0 * ty.w0, tx.w1 * ty.w0, tx.w0 * ty.w1, tx.w1 * ty.w1};
        const uint8_t* p[4] = {row0 + tx.i0 * 4, row0 + tx.i1 * 4, row1 + tx.i0 * 4, row1 + tx.i1 * 4};
        float v[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          v[0] += w[k] * p[k][0];
          v[1] += w[k] * p[k][1];
          v[2] += w[k] * p[k][2];
        }
        sum[0] += v[0];
        sum[1] += v[1];
        sum[2] += v[2];
      }
    }
    blue[c] = sum[2] * norm;
    green[c] = sum[1] * norm;
    red[c] = sum[0] * norm;
  }
}

#if BRIVANA_SSE2
// The sub-sample column taps of a blob as separate arrays, sample j of column c at j * cols + c, so that four
// neighbouring columns load as one vector.
struct ColumnTaps {
  std::vector<int> i0, i1;
  std::vector<float> w0, w1;
};

ColumnTaps SplitTaps(const std::vector<Taps>& taps, int n, int cols) {
  ColumnTaps t;
  t.i0.resize(taps.size());
  t.i1.resize(taps.size());
  t.w0.resize(taps.size());
  t.w1.resize(taps.size());
  for (int c = 0; c < cols; ++c)
    for (int j = 0; j < n; ++j) {
      const Taps& x = taps[c * n + j];
      const size_t at = static_cast<size_t>(j) * cols + c;
      t.i0[at] = x.i0, t.i1[at] = x.i1, t.w0[at] = x.w0, t.w1[at] = x.w1;
    }
  return t;
}

// BlobRow four columns at a time, each lane doing exactly the scalar operations in the same order; returns the
// first column it left for the scalar loop.
template <int N>
int BlobRowSse2(const Img& img, const Taps* rowTaps, const ColumnTaps& t, int cols, float norm, float* blue,
                float* green, float* red) {
  const __m128i bytes = _mm_set1_epi32(0xff), one = _mm_set1_epi32(1);
  const __m128 k = _mm_set1_ps(norm);
  int c = 0;
  for (; c + 4 <= cols; c += 4) {
    __m128 sum[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (int i = 0; i < N; ++i) {
      const Taps& ty = rowTaps[i];
      const uint8_t* row[2] = {img.data + static_cast<ptrdiff_t>(ty.i0) * img.stride,
                               img.data + static_cast<ptrdiff_t>(ty.i1) * img.stride};
      const __m128 wy0 = _mm_set1_ps(ty.w0), wy1 = _mm_set1_ps(ty.w1);
      for (int j = 0; j < N; ++j) {
        const size_t at = static_cast<size_t>(j) * cols + c;
        const __m128 wx0 = _mm_loadu_ps(&t.w0[at]), wx1 = _mm_loadu_ps(&t.w1[at]);
        const __m128 w[4] = {_mm_mul_ps(wx0, wy0), _mm_mul_ps(wx1, wy0), _mm_mul_ps(wx0, wy1), _mm_mul_ps(wx1, wy1)};
        const int* i0 = &t.i0[at];
        const int* i1 = &t.i1[at];
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i0));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i1));
        __m128i px[4];  // neighbour k of the four columns: row 0 left, right, row 1 left, right
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(right, _mm_add_epi32(left, one))) == 0xffff) {
          // Left and right neighbours are adjacent pixels: one 8-byte load per column and row.
          for (int r = 0; r < 2; ++r) {
            const __m128 ab = _mm_castsi128_ps(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row[r] + i0[0] * 4)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row[r] + i0[1] * 4))));
            const __m128 cd = _mm_castsi128_ps(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row[r] + i0[2] * 4)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row[r] + i0[3] * 4))));
            px[2 * r] = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
            px[2 * r + 1] = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
          }
        } else {
          for (int q = 0; q < 4; ++q) {
            const uint8_t* base = row[q >> 1];
            const int* idx = q & 1 ? i1 : i0;
            int32_t v[4];
            for (int l = 0; l < 4; ++l) std::memcpy(&v[l], base + idx[l] * 4, 4);
            px[q] = _mm_set_epi32(v[3], v[2], v[1], v[0]);
          }
        }
        for (int ch = 0; ch < 3; ++ch) {
          __m128 v = _mm_mul_ps(w[0], _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px[0], 8 * ch), bytes)));
          for (int q = 1; q < 4; ++q)
            v = _mm_add_ps(v, _mm_mul_ps(w[q], _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px[q], 8 * ch), bytes))));
          sum[ch] = _mm_add_ps(sum[ch], v);
        }
      }
    }
    _mm_storeu_ps(blue + c, _mm_mul_ps(sum[2], k));
    _mm_storeu_ps(green + c, _mm_mul_ps(sum[1], k));
    _mm_storeu_ps(red + c, _mm_mul_ps(sum[0], k));
  }
  return c;
}
#endif

// One blob row whose samples all land on pixel centres (w0 = 1): each blob pixel is the sum of n x n whole pixel
// values times norm. The sums are integers far below 2^24, which float adds exactly in any order, so they are
// formed in integer arithmetic and converted once, with the same results. When the sample columns are consecutive
// pixels and n is 1 or 2, four blob pixels are made at a time.
void CentredRow(const Img& img, const Taps* rowTaps, const Taps* colTaps, int n, int cols, bool packed, float norm,
                float* blue, float* green, float* red) {
  int c = 0;
#if BRIVANA_SSE2
  if (packed && (n == 1 || n == 2)) {
    const __m128i bytes = _mm_set1_epi32(0xff), halves = _mm_set1_epi32(0x00ff00ff), low = _mm_set1_epi32(0xffff);
    const __m128 k = _mm_set1_ps(norm);
    const uint8_t* row0 = img.data + static_cast<ptrdiff_t>(rowTaps[0].i0) * img.stride + colTaps[0].i0 * 4;
    auto put = [&](int at, __m128i r, __m128i g, __m128i b) {
      _mm_storeu_ps(red + at, _mm_mul_ps(_mm_cvtepi32_ps(r), k));
      _mm_storeu_ps(green + at, _mm_mul_ps(_mm_cvtepi32_ps(g), k));
      _mm_storeu_ps(blue + at, _mm_mul_ps(_mm_cvtepi32_ps(b), k));
    };
    if (n == 1) {
      for (; c + 4 <= cols; c += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 4 * c));
        put(c, _mm_and_si128(v, bytes), _mm_and_si128(_mm_srli_epi32(v, 8), bytes),
            _mm_and_si128(_mm_srli_epi32(v, 16), bytes));
      }
    } else {
      const uint8_t* row1 = img.data + static_cast<ptrdiff_t>(rowTaps[1].i0) * img.stride + colTaps[0].i0 * 4;
      for (; c + 4 <= cols; c += 4) {
        // Pixels 2c .. 2c + 7 of both rows; red and blue, then green and alpha, side by side in 16-bit halves.
        __m128i rb[2], ga[2];
        for (int h = 0; h < 2; ++h) {
          const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 8 * c + 16 * h));
          const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 8 * c + 16 * h));
          rb[h] = _mm_add_epi32(_mm_and_si128(v0, halves), _mm_and_si128(v1, halves));
          ga[h] =
              _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(v0, 8), halves), _mm_and_si128(_mm_srli_epi32(v1, 8), halves));
        }
        // Neighbouring columns added: even pixels plus odd pixels.
        auto pairs = [](__m128i a, __m128i b) {
          const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
          return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
        };
        const __m128i rbSum = pairs(rb[0], rb[1]), gaSum = pairs(ga[0], ga[1]);
        put(c, _mm_and_si128(rbSum, low), _mm_and_si128(gaSum, low), _mm_srli_epi32(rbSum, 16));
      }
    }
  }
#else
  (void)packed;
#endif
  for (; c < cols; ++c) {
    int sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
      const uint8_t* row = img.data + static_cast<ptrdiff_t>(rowTaps[i].i0) * img.stride;
      for (int j = 0; j < n; ++j) {
        const uint8_t* p = row + colTaps[c * n + j].i0 * 4;
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
      }
    }
    blue[c] = static_cast<float>(sum[2]) * norm;
    green[c] = static_cast<float>(sum[1]) * norm;
    red[c] = static_cast<float>(sum[0]) * norm;
  }
}

// A bilinear weight in whole sixteenths, or -1 if it is not a whole number of them.
int Sixteenths(float w) {
  const float s = w * 16;  // exact: a power of two
  return s == std::floor(s) ? static_cast<int>(s) : -1;
}

// Weights of a sample that add up to at most a whole keep SixteenthsRow's sums within 16 bits.
bool InSixteenths(const Taps& t) {
  const int a = Sixteenths(t.w0), b = Sixteenths(t.w1);
  return a >= 0 && b >= 0 && a + b <= 16;
}

// Most image columns the paired blob columns can read: 640 samples half a pixel apart, and their two taps.
constexpr int kMaxSpan = kBlobSide / 2 + 2;

// The column taps of a blob of single samples whose weights are all whole sixteenths, for SixteenthsRow. In a tile
// enlarged twice, the columns between the clamped edge ones go in pairs: column from + 2m + e (e = 0, 1) reads image
// columns first + base[e] + m and the one after, with the weights of column from + e. Sixteen of them then blend a
// run of neighbouring image columns with two pairs of weights, without gathering single pixels.
struct SixteenthColumns {
  std::vector<int> i0, i1, w0, w1;  // image columns and weights in sixteenths, one per blob column
  int from = 0, to = 0;             // the paired columns
  int first = 0, span = 0;          // image columns they read: first .. first + span - 1
  int base[2] = {0, 0};
};

// False unless every weight is whole sixteenths and at least 16 columns go in pairs; other blobs gain nothing over
// the float path.
bool SplitSixteenths(const std::vector<Taps>& taps, SixteenthColumns& t) {
  if (!std::all_of(taps.begin(), taps.end(), InSixteenths)) return false;
  const int cols = static_cast<int>(taps.size());
  for (const Taps& x : taps) {
    t.i0.push_back(x.i0);
    t.i1.push_back(x.i1);
    t.w0.push_back(Sixteenths(x.w0));
    t.w1.push_back(Sixteenths(x.w1));
  }
  // Edge columns, whose taps were clamped, come before or after the pairs.
  int f = 0;
  while (f < cols && t.i1[f] != t.i0[f] + 1) ++f;
  int c = f;
  for (; c < cols && t.i1[c] == t.i0[c] + 1; ++c) {
    const int e = (c - f) & 1, m = (c - f) >> 1;
    if (c - f >= 2 && (t.i0[c] != t.i0[f + e] + m || t.w0[c] != t.w0[f + e] || t.w1[c] != t.w1[f + e])) break;
  }
  if (c - f < 16) return false;
  t.from = f, t.to = c;
  t.first = t.i0[f];
  t.span = std::max(t.i1[c - 1], t.i1[c - 2]) - t.first + 1;  // the last column of either phase reads furthest
  t.base[0] = 0, t.base[1] = t.i0[f + 1] - t.first;
  return t.base[1] >= 0 && t.span <= kMaxSpan;
}

// One blob row of single samples (n = 1, so norm is 1) whose row and column weights are all whole sixteenths, as in
// tiles enlarged twice. Every weight product is then a multiple of 1/256, and so is every product with a byte and
// every partial sum of SampleBilinear's, all below 256: float holds each exactly, so its sum is exactly the integer
// sum of 256 x weight x byte, over 256. That integer is at most 256 x 255, so 16-bit lanes hold it; it is formed by
// blending the two image rows first, once per image column (each serves two blob columns), then the two columns, and
// converted once. Taps with weight 0 add nothing here too.
void SixteenthsRow(const Img& img, const Taps& ty, const SixteenthColumns& t, int cols, float* blue, float* green,
                   float* red) {
  const uint8_t* row0 = img.data + static_cast<ptrdiff_t>(ty.i0) * img.stride;
  const uint8_t* row1 = img.data + static_cast<ptrdiff_t>(ty.i1) * img.stride;
  const int wy0 = Sixteenths(ty.w0), wy1 = Sixteenths(ty.w1);
  const float k = 1.0f / 256;
  auto scalar = [&](int c, int end) {
    for (; c < end; ++c) {
      const uint8_t* p[4] = {row0 + t.i0[c] * 4, row0 + t.i1[c] * 4, row1 + t.i0[c] * 4, row1 + t.i1[c] * 4};
      int sum[3];
      for (int ch = 0; ch < 3; ++ch)
        sum[ch] = t.w0[c] * (wy0 * p[0][ch] + wy1 * p[2][ch]) + t.w1[c] * (wy0 * p[1][ch] + wy1 * p[3][ch]);
      blue[c] = static_cast<float>(sum[2]) * k;
      green[c] = static_cast<float>(sum[1]) * k;
      red[c] = static_cast<float>(sum[0]) * k;
    }
  };
  int c = 0;
#if BRIVANA_SSE2
  scalar(0, t.from);
  // The two rows blended, one plane of 16-bit values per channel.
  uint16_t v[3][kMaxSpan];
  const __m128i m0 = _mm_set1_epi16(static_cast<short>(wy0)), m1 = _mm_set1_epi16(static_cast<short>(wy1));
  const __m128i bytes = _mm_set1_epi16(0xff), low = _mm_set1_epi32(0xffff);
  const uint8_t* p0 = row0 + t.first * 4;
  const uint8_t* p1 = row1 + t.first * 4;
  int x = 0;
  for (; x + 8 <= t.span; x += 8) {
    __m128i rb[2], ga[2];  // red and blue, green and alpha, of four pixels each, side by side in 16-bit lanes
    for (int h = 0; h < 2; ++h) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 4 * x + 16 * h));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 4 * x + 16 * h));
      rb[h] = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(a, bytes), m0), _mm_mullo_epi16(_mm_and_si128(b, bytes), m1));
      ga[h] = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(a, 8), m0), _mm_mullo_epi16(_mm_srli_epi16(b, 8), m1));
    }
    // At most 16 x 255: the signed packs keep them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&v[0][x]),
                     _mm_packs_epi32(_mm_and_si128(rb[0], low), _mm_and_si128(rb[1], low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&v[1][x]),
                     _mm_packs_epi32(_mm_and_si128(ga[0], low), _mm_and_si128(ga[1], low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&v[2][x]),
                     _mm_packs_epi32(_mm_srli_epi32(rb[0], 16), _mm_srli_epi32(rb[1], 16)));
  }
  for (; x < t.span; ++x)
    for (int ch = 0; ch < 3; ++ch) v[ch][x] = static_cast<uint16_t>(wy0 * p0[4 * x + ch] + wy1 * p1[4 * x + ch]);
  // 0x4700 above a 16-bit sum makes the float 2^15 + sum / 256, exactly, and taking 2^15 away leaves sum / 256.
  const __m128i high = _mm_set1_epi16(0x4700);
  const __m128 offset = _mm_set1_ps(32768.0f);
  auto put = [&](float* at, __m128i s) {
    _mm_storeu_ps(at, _mm_sub_ps(_mm_castsi128_ps(_mm_unpacklo_epi16(s, high)), offset));
    _mm_storeu_ps(at + 4, _mm_sub_ps(_mm_castsi128_ps(_mm_unpackhi_epi16(s, high)), offset));
  };
  __m128i w[2][2];
  for (int e = 0; e < 2; ++e)
    for (int q = 0; q < 2; ++q) w[e][q] = _mm_set1_epi16(static_cast<short>(q ? t.w1[t.from + e] : t.w0[t.from + e]));
  float* planes[3] = {red, green, blue};
  for (c = t.from; c + 16 <= t.to; c += 16) {
    const int m = (c - t.from) >> 1;
    for (int ch = 0; ch < 3; ++ch) {
      __m128i s[2];  // columns c + 2j + e, j = 0 .. 7
      for (int e = 0; e < 2; ++e) {
        const uint16_t* at = &v[ch][t.base[e] + m];
        s[e] = _mm_add_epi16(_mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), w[e][0]),
                             _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), w[e][1]));
      }
      put(planes[ch] + c, _mm_unpacklo_epi16(s[0], s[1]));
      put(planes[ch] + c + 8, _mm_unpackhi_epi16(s[0], s[1]));
    }
  }
#endif
  scalar(c, cols);
}

}  // namespace

std::vector<Tile> DetectorTiles(int width, int height) {
  const float m = static_cast<float>(std::max(width, height));
  std::vector<Tile> tiles{{0.0f, 0.0f, kBlobSide / m}};
  const float t = 1280.0f / m;
  const std::vector<int> cols = TileOrigins(static_cast<int>(std::lround(width * t)));
  const std::vector<int> rows = TileOrigins(static_cast<int>(std::lround(height * t)));
  for (int r : rows)
    for (int c : cols) tiles.push_back({c / t, r / t, t});
  return tiles;
}

void DetBlob(const Img& img, float x0, float y0, float scale, std::vector<float>& blob) {
  blob.resize(kBlobSize);
  DetBlob(img, x0, y0, scale, blob.data());
}

void DetBlob(const Img& img, float x0, float y0, float scale, float* planes) {
  const float step = 1.0f / scale;
  const int n = std::min(4, std::max(1, static_cast<int>(std::ceil(step))));
  const float norm = 1.0f / static_cast<float>(n * n);

  // Blob pixels whose top-left corner lies inside the image are filled; the rest is padding, zero.
  int cols = 0, rows = 0;
  while (cols < kBlobSide && x0 + step * (cols + 0.5f) - 0.5f * step < img.width) ++cols;
  while (rows < kBlobSide && y0 + step * (rows + 0.5f) - 0.5f * step < img.height) ++rows;
  if (cols == 0) rows = 0;
  for (int p = 0; p < 3; ++p) {
    float* plane = planes + p * kBlobSide * kBlobSide;
    if (cols < kBlobSide)
      for (int r = 0; r < rows; ++r) std::fill(plane + r * kBlobSide + cols, plane + (r + 1) * kBlobSide, 0.0f);
    std::fill(plane + rows * kBlobSide, plane + kBlobSide * kBlobSide, 0.0f);
  }
  if (rows == 0) return;

  // The bilinear taps of every sub-sample column, worked out once per blob instead of once per pixel.
  std::vector<Taps> colTaps(static_cast<size_t>(cols) * n);
  for (int c = 0; c < cols; ++c) {
    const float sx = x0 + step * (c + 0.5f);
    for (int j = 0; j < n; ++j) colTaps[c * n + j] = TapsAt(sx + ((j + 0.5f) / n - 0.5f) * step, img.width);
  }
  // Samples that land exactly on pixel centres (a tile at scale 1, the whole image at 1/2 or 1/4 with a whole
  // number of pixels per blob pixel) are plain pixel values; adding them directly gives the same sums.
  auto centred = [](const Taps& t) { return t.w0 == 1.0f; };
  const bool colsCentred = std::all_of(colTaps.begin(), colTaps.end(), centred);
  bool colsPacked = true;  // sub-sample columns are consecutive pixels
  for (size_t k = 0; k < colTaps.size() && colsPacked; ++k)
    colsPacked = colTaps[k].i0 == colTaps[0].i0 + static_cast<int>(k);
  // Single samples a quarter pixel off the centres (a tile enlarged twice) have weights in sixteenths, whose sums
  // integers give exactly too.
  SixteenthColumns sixteenths;
  const bool colsInSixteenths = n == 1 && !colsCentred && SplitSixteenths(colTaps, sixteenths);
#if BRIVANA_SSE2
  const ColumnTaps split = SplitTaps(colTaps, n, cols);
#endif
  ParallelRows(rows, [&](int r) {
    const float sy = y0 + step * (r + 0.5f);
    Taps rowTaps[4];
    for (int i = 0; i < n; ++i) rowTaps[i] = TapsAt(sy + ((i + 0.5f) / n - 0.5f) * step, img.height);
    float* blue = planes + r * kBlobSide;
    float* green = blue + kBlobSide * kBlobSide;
    float* red = green + kBlobSide * kBlobSide;
    if (colsCentred && std::all_of(rowTaps, rowTaps + n, centred)) {
      CentredRow(img, rowTaps, colTaps.data(), n, cols, colsPacked, norm, blue, green, red);
      return;
    }
    if (colsInSixteenths && InSixteenths(rowTaps[0])) {
      SixteenthsRow(img, rowTaps[0], sixteenths, cols, blue, green, red);
      return;
    }
    int c = 0;
#if BRIVANA_SSE2
    switch (n) {
      case 1:
        c = BlobRowSse2<1>(img, rowTaps, split, cols, norm, blue, green, red);
        break;
      case 2:
        c = BlobRowSse2<2>(img, rowTaps, split, cols, norm, blue, green, red);
        break;
      case 3:
        c = BlobRowSse2<3>(img, rowTaps, split, cols, norm, blue, green, red);
        break;
      default:
        c = BlobRowSse2<4>(img, rowTaps, split, cols, norm, blue, green, red);
        break;
    }
#endif
    switch (n) {
      case 1:
        BlobRow<1>(img, rowTaps, colTaps.data(), c, cols, norm, blue, green, red);
        break;
      case 2:
        BlobRow<2>(img, rowTaps, colTaps.data(), c, cols, norm, blue, green, red);
        break;
      case 3:
        BlobRow<3>(img, rowTaps, colTaps.data(), c, cols, norm, blue, green, red);
        break;
      default:
        BlobRow<4>(img, rowTaps, colTaps.data(), c, cols, norm, blue, green, red);
        break;
    }
  });
}

void DecodeStride(int stride, const float* cls, const float* obj, const float* bbox, const float* kps, const Tile& tile,
                  float threshold, std::vector<Detection>& out) {
  const int n = kBlobSide / stride;
  const float s = static_cast<float>(stride), k = tile.scale;
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      const int idx = row * n + col;
      const float score = std::sqrt(Clamp01(cls[idx]) * Clamp01(obj[idx]));
      if (!(score > threshold)) continue;
      const float* b = bbox + idx * 4;
      const float cx = (b[0] + col) * s, cy = (b[1] + row) * s;
      const float bw = std::exp(b[2]) * s, bh = std::exp(b[3]) * s;
      Detection d;
      d.score = score;
      d.x = (cx - 0.5f * bw) / k + tile.x0;
      d.y = (cy - 0.5f * bh) / k + tile.y0;
      d.w = bw / k;
      d.h = bh / k;
      for (int j = 0; j < 5; ++j) {
        d.kps[j].x = (kps[idx * 10 + 2 * j] + col) * s / k + tile.x0;
        d.kps[j].y = (kps[idx * 10 + 2 * j + 1] + row) * s / k + tile.y0;
      }
      out.push_back(d);
    }
  }
}

std::vector<Detection> Suppress(std::vector<Detection> candidates) {
  // Stable, so equal scores keep their tile order and a run is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Detection& a, const Detection& b) { return a.score > b.score; });
  std::vector<Detection> kept;
  for (const Detection& c : candidates) {
    bool overlaps = false;
    for (const Detection& k : kept)
      if (Overlap(k, c) >= kOverlapLimit) {
        overlaps = true;
        break;
      }
    if (!overlaps) kept.push_back(c);
  }
  return kept;
}

void DetectInTile(Ort* ort, const Img& img, const Tile& tile, float threshold, std::vector<Detection>& out) {
  const int64_t shape[4] = {1, 3, kBlobSide, kBlobSide};
  // Every value of the blob is written by DetBlob, so a spare one is used as it is.
  Spare<float> blob(BlobPool(), kBlobSize);
  DetBlob(img, tile.x0, tile.y0, tile.scale, blob.data());
  std::vector<OrtValue*> outputs;
  if (RunModel(ort, ort->detector, "input", blob.data(), shape, kOutputNames, 12, outputs))
    DecodeTile(ort, outputs, tile, threshold, out);
  ReleaseValues(*ort, outputs);
}

std::vector<Detection> SuppressTiles(const std::vector<std::vector<Detection>>& found) {
  std::vector<Detection> all;
  for (const auto& list : found) all.insert(all.end(), list.begin(), list.end());
  return Suppress(std::move(all));
}

std::vector<Detection> DetectAll(Ort* ort, const Img& img, float threshold) {
  const std::vector<Tile> tiles = DetectorTiles(img.width, img.height);
  std::vector<std::vector<Detection>> found(tiles.size());
  ParallelRows(static_cast<int>(tiles.size()), [&](int t) { DetectInTile(ort, img, tiles[t], threshold, found[t]); });
  return SuppressTiles(found);
}

}  // namespace brivana
