#include "plugin/faces/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/faces/SparePool.h"
#include "plugin/services/Parallel.h"
#include "plugin/services/Sse2.h"

// GCC and Clang build single functions for AVX2 in a baseline build and tell at run time whether the processor and
// the system (which must save the wider registers) can run them.
#if defined(BRIVANA_SSE2) && defined(__GNUC__)
#include <immintrin.h>
#define BRIVANA_FACES_AVX2 1
#endif

namespace brivana {
namespace {

constexpr int kJaw[] = {356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
                        148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127};
constexpr int kEye33[] = {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7};
constexpr int kEye263[] = {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249};
constexpr int kBrow33[] = {70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
constexpr int kBrow263[] = {300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
constexpr int kOuterLips[] = {61,  146, 91,  181, 84,  17, 314, 405, 321, 375,
                              291, 409, 270, 269, 267, 0,  37,  39,  40,  185};
constexpr int kInnerLips[] = {78,  95,  88,  178, 87,  14, 317, 402, 318, 324,
                              308, 415, 310, 311, 312, 13, 82,  81,  80,  191};
constexpr int kNose[] = {168, 6, 197, 195, 5, 4, 1, 2, 98, 327, 64, 294, 48, 278};

template <size_t N>
std::vector<Pt> Pick(const std::vector<Pt>& mesh, const int (&indices)[N]) {
  std::vector<Pt> out(N);
  for (size_t i = 0; i < N; ++i) out[i] = mesh[indices[i]];
  return out;
}

}  // namespace

Affine CropTransform(const FaceBox& box) {
  const float k = kCropSide / box.size;
  const float c = std::cos(box.angle), s = std::sin(box.angle);
  Affine m;
  m.a = c * k;
  m.b = s * k;
  m.c = -s * k;
  m.d = c * k;
  m.tx = kCropSide / 2 - (m.a * box.cx + m.b * box.cy);
  m.ty = kCropSide / 2 - (m.c * box.cx + m.d * box.cy);
  return m;
}

Affine InvertAffine(const Affine& m) {
  const float det = m.a * m.d - m.b * m.c;
  if (det == 0.0f || !std::isfinite(det)) return Affine{};
  Affine r;
  r.a = m.d / det;
  r.b = -m.b / det;
  r.c = -m.c / det;
  r.d = m.a / det;
  r.tx = -(r.a * m.tx + r.b * m.ty);
  r.ty = -(r.c * m.tx + r.d * m.ty);
  return r;
}

Pt ApplyAffine(const Affine& m, Pt p) { return {m.a * p.x + m.b * p.y + m.tx, m.c * p.x + m.d * p.y + m.ty}; }

FaceBox BoxOfDetection(const Detection& d) {
  FaceBox box;
  box.angle = std::atan2(d.kps[1].y - d.kps[0].y, d.kps[1].x - d.kps[0].x);
  box.cx = d.x + d.w / 2;
  box.cy = d.y + d.h / 2;
  box.size = 1.5f * std::max(d.w, d.h);
  return box;
}

FaceBox BoxFromMesh(const std::vector<Pt>& mesh) {
  FaceBox box;
  if (mesh.size() < kMeshPoints) return box;
  const Pt left = mesh[kLeftEyeCorner], right = mesh[kRightEyeCorner];
  box.angle = std::atan2(left.y - right.y, left.x - right.x);
  float mx = 0, my = 0;
  for (const Pt& p : mesh) {
    mx += p.x;
    my += p.y;
  }
  mx /= mesh.size();
  my /= mesh.size();
  const float c = std::cos(box.angle), s = std::sin(box.angle);
  float minU = 1e9f, minV = 1e9f, maxU = -1e9f, maxV = -1e9f;
  for (const Pt& p : mesh) {
    const float dx = p.x - mx, dy = p.y - my;
    const float u = dx * c + dy * s, v = -dx * s + dy * c;
    minU = std::min(minU, u);
    maxU = std::max(maxU, u);
    minV = std::min(minV, v);
    maxV = std::max(maxV, v);
  }
  box.size = 1.5f * std::max(maxU - minU, maxV - minV);
  const float cu = (minU + maxU) / 2, cv = (minV + maxV) / 2;
  box.cx = mx + cu * c - cv * s;
  box.cy = my + cu * s + cv * c;
  return box;
}

namespace {

#if !BRIVANA_SSE2
// Crop pixels [col0, col1) of one row, pixel by pixel: SampleBilinear at each pixel centre's image position,
// divided by 255. `dst` is the row's start.
void MeshSpan(const Img& img, const Affine& toImage, int row, int col0, int col1, float* dst) {
  for (int col = col0; col < col1; ++col) {
    const Pt p = ApplyAffine(toImage, {col + 0.5f, row + 0.5f});
    const std::array<float, 3> v = SampleBilinear(img, p.x, p.y);
    dst[col * 3 + 0] = v[0] / 255.0f;
    dst[col * 3 + 1] = v[1] / 255.0f;
    dst[col * 3 + 2] = v[2] / 255.0f;
  }
}
#else
// SampleBilinear's weights of the neighbours (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1) of four positions
// whose fractional parts are fx, fy.
void MeshWeights(__m128 fx, __m128 fy, __m128 (&w)[4]) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
  w[0] = _mm_mul_ps(gx, gy), w[1] = _mm_mul_ps(fx, gy), w[2] = _mm_mul_ps(gx, fy), w[3] = _mm_mul_ps(fx, fy);
}

// The weighted sums of the four neighbours, one channel per vector, each lane as SampleBilinear adds them, divided
// by 255 and stored as four interleaved r g b pixels. Green and blue are taken in place, 256 and 65536 times their
// value, which saves a shift per neighbour and channel. Scaling by a power of two is exact here: a non-zero weight
// is at least 2^-50 (its factors are 0 or at least 2^-25) and no product or sum reaches 2^26, so nothing
// underflows or overflows. Every product and sum thus comes out scaled by the same power, and the division by
// 255 scaled the same way rounds the same quotient.
void StoreMeshPixels(const __m128 (&w)[4], const __m128i (&v)[4], float* out) {
  const __m128i masks[3] = {_mm_set1_epi32(0xff), _mm_set1_epi32(0xff00), _mm_set1_epi32(0xff0000)};
  const __m128 divisors[3] = {_mm_set1_ps(255.0f), _mm_set1_ps(255.0f * 256), _mm_set1_ps(255.0f * 65536)};
  __m128 c[3];
  for (int ch = 0; ch < 3; ++ch) {
    __m128 sum = _mm_mul_ps(w[0], _mm_cvtepi32_ps(_mm_and_si128(v[0], masks[ch])));
    for (int k = 1; k < 4; ++k)
      sum = _mm_add_ps(sum, _mm_mul_ps(w[k], _mm_cvtepi32_ps(_mm_and_si128(v[k], masks[ch]))));
    c[ch] = _mm_div_ps(sum, divisors[ch]);
  }
  // r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3 in six shuffles, far fewer than the compiler makes of a scalar scatter.
  const __m128 rg = _mm_shuffle_ps(c[0], c[1], _MM_SHUFFLE(2, 0, 2, 0));  // r0 r2 g0 g2
  const __m128 br = _mm_shuffle_ps(c[2], c[0], _MM_SHUFFLE(3, 1, 2, 0));  // b0 b2 r1 r3
  const __m128 gb = _mm_shuffle_ps(c[1], c[2], _MM_SHUFFLE(3, 1, 3, 1));  // g1 g3 b1 b3
  _mm_storeu_ps(out, _mm_shuffle_ps(rg, br, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(out + 4, _mm_shuffle_ps(gb, rg, _MM_SHUFFLE(3, 1, 2, 0)));
  _mm_storeu_ps(out + 8, _mm_shuffle_ps(br, gb, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Weights and neighbours of four positions of which some lack a neighbour in the image; false when none has any.
// Lanes outside the image are set to position 0 so their integer conversions stay in range; they read no pixels
// and come out 0.
bool BorderNeighbours(const Img& img, __m128 xs, __m128 ys, __m128 (&w)[4], __m128i (&v)[4]) {
  const __m128 low = _mm_set1_ps(-1.0f);
  const __m128 inside =
      _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(xs, low), _mm_cmplt_ps(xs, _mm_set1_ps(static_cast<float>(img.width)))),
                 _mm_and_ps(_mm_cmpge_ps(ys, low), _mm_cmplt_ps(ys, _mm_set1_ps(static_cast<float>(img.height)))));
  const int insideLanes = _mm_movemask_ps(inside);
  if (insideLanes == 0) return false;
  const __m128 xm = _mm_and_ps(xs, inside), ym = _mm_and_ps(ys, inside);
  const __m128i tix = _mm_cvttps_epi32(xm), tjy = _mm_cvttps_epi32(ym);
  const __m128i iv = _mm_add_epi32(tix, _mm_castps_si128(_mm_cmplt_ps(xm, _mm_cvtepi32_ps(tix))));
  const __m128i jv = _mm_add_epi32(tjy, _mm_castps_si128(_mm_cmplt_ps(ym, _mm_cvtepi32_ps(tjy))));
  MeshWeights(_mm_sub_ps(xm, _mm_cvtepi32_ps(iv)), _mm_sub_ps(ym, _mm_cvtepi32_ps(jv)), w);
  alignas(16) int32_t is[4], js[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(is), iv);
  _mm_store_si128(reinterpret_cast<__m128i*>(js), jv);
  alignas(16) uint32_t px[4][4] = {};
  for (int l = 0; l < 4; ++l) {
    if (!(insideLanes >> l & 1)) continue;
    for (int k = 0; k < 4; ++k) {
      const int qx = is[l] + (k & 1), qy = js[l] + (k >> 1);
      if (qx >= 0 && qx < img.width && qy >= 0 && qy < img.height)
        std::memcpy(&px[k][l], img.data + static_cast<ptrdiff_t>(qy) * img.stride + qx * 4, 4);
    }
  }
  for (int k = 0; k < 4; ++k) v[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(px[k]));
  return true;
}

// Four pixels of which some lack a neighbour in the image.
void BorderPixels(const Img& img, __m128 xs, __m128 ys, float* out) {
  __m128 w[4];
  __m128i v[4];
  if (BorderNeighbours(img, xs, ys, w, v)) {
    StoreMeshPixels(w, v, out);
  } else {
    const __m128 zero = _mm_setzero_ps();
    _mm_storeu_ps(out, zero);
    _mm_storeu_ps(out + 4, zero);
    _mm_storeu_ps(out + 8, zero);
  }
}

// The two neighbours in an image row of two lanes, each pair one 8-byte load: lo's in the low half.
inline __m128 NeighbourPairs(const uint8_t* lo, const uint8_t* hi) {
  const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo)));
  return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(hi));
}

// The same four pixels at a time, each lane doing exactly the scalar operations in the same order, so the values
// are identical: the position (a x + b y) + tx, the floor, the four weights, and the weighted sum of the
// neighbours. A neighbour outside the image reads as 0 here where the scalar code skips it; adding w x 0 = +0 to a
// sum of non-negative terms leaves it unchanged.
//
// Crop pixels [col0, col1) of one row, col0 and col1 multiples of 4; `dst` is the row's start.
void MeshSpanSse2(const Img& img, const Affine& m, int row, int col0, int col1, float* dst) {
  const float y = row + 0.5f;
  const __m128 a = _mm_set1_ps(m.a), c = _mm_set1_ps(m.c);
  const __m128 by = _mm_set1_ps(m.b * y), dy = _mm_set1_ps(m.d * y);
  const __m128 tx = _mm_set1_ps(m.tx), ty = _mm_set1_ps(m.ty);
  const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  // Both neighbours of a sample are in the image exactly when 0 <= position < size - 1 on each axis.
  const __m128 lastX = _mm_set1_ps(static_cast<float>(img.width - 1));
  const __m128 lastY = _mm_set1_ps(static_cast<float>(img.height - 1));
  const ptrdiff_t stride = img.stride;
  auto positionX = [&](__m128 x) { return _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), by), tx), half); };
  auto positionY = [&](__m128 x) { return _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c, x), dy), ty), half); };
  auto interior = [&](__m128 xs, __m128 ys) {
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(xs, zero), _mm_cmplt_ps(xs, lastX)),
                                 _mm_and_ps(_mm_cmpge_ps(ys, zero), _mm_cmplt_ps(ys, lastY)));
    return _mm_movemask_ps(in) == 15;
  };
  // Each rounded step of a position is monotonic in x, so along the row both coordinates run monotonically from
  // their values at the first pixel to those at the last: when both ends are interior (and so finite), so is every
  // pixel between them, and the test per four pixels can be left out.
  // A short span has too few pixels for the row's test to pay.
  const __m128 ends = _mm_set_ps(kCropSide - 0.5f, kCropSide - 0.5f, 0.5f, 0.5f);
  const bool interiorRow = col1 - col0 > 8 && interior(positionX(ends), positionY(ends));
  // Steps exactly: halves far below 2^23.
  __m128 x = _mm_add_ps(_mm_set_ps(3.5f, 2.5f, 1.5f, 0.5f), _mm_set1_ps(static_cast<float>(col0)));
  for (int col = col0; col < col1; col += 4, x = _mm_add_ps(x, _mm_set1_ps(4.0f))) {
    const __m128 xs = positionX(x), ys = positionY(x);
    float* out = dst + col * 3;
    if (interiorRow || interior(xs, ys)) {
      __m128 w[4];
      __m128i v[4];  // neighbour k of the four lanes, RGBA in one word per lane
      // Positions are not negative, so truncation is the floor.
      const __m128i iv = _mm_cvttps_epi32(xs), jv = _mm_cvttps_epi32(ys);
      MeshWeights(_mm_sub_ps(xs, _mm_cvtepi32_ps(iv)), _mm_sub_ps(ys, _mm_cvtepi32_ps(jv)), w);
      alignas(16) int32_t is[4], js[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(is), iv);
      _mm_store_si128(reinterpret_cast<__m128i*>(js), jv);
      const uint8_t* q[4];
      for (int l = 0; l < 4; ++l) q[l] = img.data + js[l] * stride + is[l] * 4;
      // Each lane's two neighbours in a row are adjacent pixels: one 8-byte load per lane and row, two lanes to a
      // vector, then the left and right pixels of the four lanes are gathered into one vector each.
      for (int r = 0; r < 2; ++r) {
        const ptrdiff_t down = r * stride;
        const __m128 ab = NeighbourPairs(q[0] + down, q[1] + down), cd = NeighbourPairs(q[2] + down, q[3] + down);
        v[2 * r] = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
        v[2 * r + 1] = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
      }
      StoreMeshPixels(w, v, out);
    } else {
      BorderPixels(img, xs, ys, out);
    }
  }
}
#endif

#if BRIVANA_FACES_AVX2
// Only the eight-pixel code below is built for AVX2. FMA stays off, whatever the rest of the build allows: a fused
// multiply-add rounds once where the scalar code rounds twice, and GCC fuses a product and a sum it finds next to
// each other (-ffp-contract=fast is its default) whenever the instruction is there to fuse them into.
#define BRIVANA_FACES_AVX2_CODE __attribute__((target("avx2,no-fma")))

BRIVANA_FACES_AVX2_CODE void MeshWeights8(__m256 fx, __m256 fy, __m256 (&w)[4]) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  w[0] = _mm256_mul_ps(gx, gy), w[1] = _mm256_mul_ps(fx, gy), w[2] = _mm256_mul_ps(gx, fy);
  w[3] = _mm256_mul_ps(fx, fy);
}

// StoreMeshPixels of eight pixels, with the same exact scaling of green and blue.
BRIVANA_FACES_AVX2_CODE void StoreMeshPixels8(const __m256 (&w)[4], const __m256i (&v)[4], float* out) {
  const __m256i masks[3] = {_mm256_set1_epi32(0xff), _mm256_set1_epi32(0xff00), _mm256_set1_epi32(0xff0000)};
  const __m256 divisors[3] = {_mm256_set1_ps(255.0f), _mm256_set1_ps(255.0f * 256), _mm256_set1_ps(255.0f * 65536)};
  __m256 c[3];
  for (int ch = 0; ch < 3; ++ch) {
    __m256 sum = _mm256_mul_ps(w[0], _mm256_cvtepi32_ps(_mm256_and_si256(v[0], masks[ch])));
    for (int k = 1; k < 4; ++k)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(w[k], _mm256_cvtepi32_ps(_mm256_and_si256(v[k], masks[ch]))));
    c[ch] = _mm256_div_ps(sum, divisors[ch]);
  }
  // StoreMeshPixels' shuffles work within each 128-bit half: pixels 0-3 come out interleaved in the low halves
  // (output values 0-11), pixels 4-7 in the high ones (12-23); three half swaps put them in order.
  const __m256 rg = _mm256_shuffle_ps(c[0], c[1], _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 br = _mm256_shuffle_ps(c[2], c[0], _MM_SHUFFLE(3, 1, 2, 0));
  const __m256 gb = _mm256_shuffle_ps(c[1], c[2], _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 v0 = _mm256_shuffle_ps(rg, br, _MM_SHUFFLE(2, 0, 2, 0));  // values 0-3 | 12-15
  const __m256 v4 = _mm256_shuffle_ps(gb, rg, _MM_SHUFFLE(3, 1, 2, 0));  // values 4-7 | 16-19
  const __m256 v8 = _mm256_shuffle_ps(br, gb, _MM_SHUFFLE(3, 1, 3, 1));  // values 8-11 | 20-23
  _mm256_storeu_ps(out, _mm256_permute2f128_ps(v0, v4, 0x20));
  _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(v8, v0, 0x30));
  _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(v4, v8, 0x31));
}

// The image position (k x + ky) + t - 0.5 along one axis of eight crop pixels at x, as MeshRowSse2 makes it.
BRIVANA_FACES_AVX2_CODE __m256 Position8(__m256 k, __m256 x, __m256 ky, __m256 t) {
  return _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k, x), ky), t), _mm256_set1_ps(0.5f));
}

// Whether all eight positions have both neighbours in the image on each axis (0 <= position < last).
BRIVANA_FACES_AVX2_CODE bool Interior8(__m256 xs, __m256 ys, __m256 lastX, __m256 lastY) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 inX = _mm256_and_ps(_mm256_cmp_ps(xs, zero, _CMP_GE_OQ), _mm256_cmp_ps(xs, lastX, _CMP_LT_OQ));
  const __m256 inY = _mm256_and_ps(_mm256_cmp_ps(ys, zero, _CMP_GE_OQ), _mm256_cmp_ps(ys, lastY, _CMP_LT_OQ));
  return _mm256_movemask_ps(_mm256_and_ps(inX, inY)) == 255;
}

// The byte offsets j stride + 4 i of four pixels (i, j), in 64 bits, where they cannot overflow.
BRIVANA_FACES_AVX2_CODE void NeighbourOffsets(__m128i i, __m128i j, __m256i stride, int64_t* offsets) {
  const __m256i rows = _mm256_mul_epi32(_mm256_cvtepi32_epi64(j), stride);
  const __m256i columns = _mm256_slli_epi64(_mm256_cvtepi32_epi64(i), 2);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets), _mm256_add_epi64(rows, columns));
}

// MeshSpanSse2 eight pixels at a time (col0 and col1 multiples of 8): each lane does the same operations in the
// same order, so the values are the same, and the same reasoning allows the interior test once per row. Groups
// with a lane near or beyond the image's edges are few and go four pixels at a time through the border code.
BRIVANA_FACES_AVX2_CODE void MeshSpanAvx2(const Img& img, const Affine& m, int row, int col0, int col1, float* dst) {
  const float y = row + 0.5f;
  const __m256 a = _mm256_set1_ps(m.a), c = _mm256_set1_ps(m.c);
  const __m256 by = _mm256_set1_ps(m.b * y), dy = _mm256_set1_ps(m.d * y);
  const __m256 tx = _mm256_set1_ps(m.tx), ty = _mm256_set1_ps(m.ty);
  const __m256 lastX = _mm256_set1_ps(static_cast<float>(img.width - 1));
  const __m256 lastY = _mm256_set1_ps(static_cast<float>(img.height - 1));
  const ptrdiff_t stride = img.stride;
  const __m256i strides = _mm256_set1_epi64x(img.stride);
  const __m256 ends =
      _mm256_set_ps(kCropSide - 0.5f, kCropSide - 0.5f, kCropSide - 0.5f, kCropSide - 0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
  const bool interiorRow =
      col1 - col0 > 8 && Interior8(Position8(a, ends, by, tx), Position8(c, ends, dy, ty), lastX, lastY);
  __m256 x = _mm256_add_ps(_mm256_set_ps(7.5f, 6.5f, 5.5f, 4.5f, 3.5f, 2.5f, 1.5f, 0.5f),
                           _mm256_set1_ps(static_cast<float>(col0)));
  for (int col = col0; col < col1; col += 8, x = _mm256_add_ps(x, _mm256_set1_ps(8.0f))) {
    const __m256 xs = Position8(a, x, by, tx), ys = Position8(c, x, dy, ty);
    float* out = dst + col * 3;
    if (interiorRow || Interior8(xs, ys, lastX, lastY)) {
      const __m256i iv = _mm256_cvttps_epi32(xs), jv = _mm256_cvttps_epi32(ys);
      __m256 w[4];
      MeshWeights8(_mm256_sub_ps(xs, _mm256_cvtepi32_ps(iv)), _mm256_sub_ps(ys, _mm256_cvtepi32_ps(jv)), w);
      int64_t offsets[8];
      NeighbourOffsets(_mm256_castsi256_si128(iv), _mm256_castsi256_si128(jv), strides, offsets);
      NeighbourOffsets(_mm256_extracti128_si256(iv, 1), _mm256_extracti128_si256(jv, 1), strides, offsets + 4);
      // As in MeshRowSse2, with lanes 4-7 in the high halves, where the 256-bit shuffles repeat the 128-bit ones.
      // Both image rows are addressed by the same offsets from their own start, which keeps the addresses in
      // registers.
      __m256i v[4];
      for (int r = 0; r < 2; ++r) {
        const uint8_t* q = img.data + r * stride;
        const __m256 ab = _mm256_set_m128(NeighbourPairs(q + offsets[4], q + offsets[5]),
                                          NeighbourPairs(q + offsets[0], q + offsets[1]));
        const __m256 cd = _mm256_set_m128(NeighbourPairs(q + offsets[6], q + offsets[7]),
                                          NeighbourPairs(q + offsets[2], q + offsets[3]));
        v[2 * r] = _mm256_castps_si256(_mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
        v[2 * r + 1] = _mm256_castps_si256(_mm256_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
      }
      StoreMeshPixels8(w, v, out);
    } else {
      // The border code is built for SSE2 alone: on Intel processors, running it with the upper halves of the
      // vector registers in use costs a slow state change or a false dependency per instruction.
      const __m128 xs0 = _mm256_castps256_ps128(xs), ys0 = _mm256_castps256_ps128(ys);
      const __m128 xs1 = _mm256_extractf128_ps(xs, 1), ys1 = _mm256_extractf128_ps(ys, 1);
      _mm256_zeroupper();
      BorderPixels(img, xs0, ys0, out);
      BorderPixels(img, xs1, ys1, out + 12);
    }
  }
}
#endif

}  // namespace

bool HasMeshInputPath(MeshInputPath path) {
  switch (path) {
    case MeshInputPath::kSse2:
#if BRIVANA_SSE2
      return true;
#else
      return false;
#endif
    case MeshInputPath::kAvx2: {
#if BRIVANA_FACES_AVX2
      static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
      }();
      return avx2;
#else
      return false;
#endif
    }
  }
  return false;
}

namespace {

using SpanFunction = void (*)(const Img&, const Affine&, int, int, int, float*);

SpanFunction SpanOn(MeshInputPath path) {
#if BRIVANA_FACES_AVX2
  if (path == MeshInputPath::kAvx2) return MeshSpanAvx2;
#endif
  (void)path;
#if BRIVANA_SSE2
  return MeshSpanSse2;
#else
  return MeshSpan;
#endif
}

MeshInputPath WidestPath() {
  static const MeshInputPath widest =
      HasMeshInputPath(MeshInputPath::kAvx2) ? MeshInputPath::kAvx2 : MeshInputPath::kSse2;
  return widest;
}

// Rows [first, kCropSide) of the crop over the worker pool.
void MeshRows(SpanFunction span, const Img& img, const Affine& toImage, int first, float* input) {
  ParallelRows(kCropSide - first, [&](int k) {
    const int row = first + k;
    span(img, toImage, row, 0, kCropSide, input + row * kCropSide * 3);
  });
}

}  // namespace

void MeshInputOn(MeshInputPath path, const Img& img, const Affine& toImage, float* input) {
  MeshRows(SpanOn(path), img, toImage, 0, input);
}

void MeshInput(const Img& img, const Affine& toImage, float* input) { MeshInputOn(WidestPath(), img, toImage, input); }

void MeshInputStepOn(MeshInputPath path, const Img& img, CropSteps& crop) {
  if (crop.row >= kCropSide) return;
  SpanOn(path)(img, crop.toImage, crop.row, crop.column, crop.column + kCropStepPixels,
               crop.input + crop.row * kCropSide * 3);
  crop.column += kCropStepPixels;
  if (crop.column == kCropSide) ++crop.row, crop.column = 0;
}

void MeshInputStep(const Img& img, CropSteps& crop) { MeshInputStepOn(WidestPath(), img, crop); }

void MeshInputFinishOn(MeshInputPath path, const Img& img, CropSteps& crop) {
  if (crop.row >= kCropSide) return;
  const SpanFunction span = SpanOn(path);
  if (crop.column > 0) {
    span(img, crop.toImage, crop.row, crop.column, kCropSide, crop.input + crop.row * kCropSide * 3);
    ++crop.row, crop.column = 0;
  }
  MeshRows(span, img, crop.toImage, crop.row, crop.input);
  crop.row = kCropSide;
}

void MeshInputFinish(const Img& img, CropSteps& crop) { MeshInputFinishOn(WidestPath(), img, crop); }

SparePool<float>& CropPool() {
  static SparePool<float>* pool = new SparePool<float>(16);  // lives as long as the process
  return *pool;
}

float Mesh(Ort* ort, const Img& img, const Affine& toCrop, std::vector<Pt>& out) {
  const Affine toImage = InvertAffine(toCrop);
  Spare<float> input(CropPool(), kCropValues);
  MeshInput(img, toImage, input.data());
  return MeshOfInput(ort, input.data(), toImage, out);
}

float MeshOfInput(Ort* ort, const float* input, const Affine& toImage, std::vector<Pt>& out) {
  static constexpr const char* kOutputs[2] = {"Identity", "Identity_1"};
  const int64_t shape[4] = {1, kCropSide, kCropSide, 3};
  std::vector<OrtValue*> outputs;
  if (!RunModel(ort, ort->landmarks, "input_12", input, shape, kOutputs, 2, outputs)) {
    ReleaseValues(*ort, outputs);
    return 0.0f;
  }
  const float* points = OutputData(*ort, outputs[0], 3 * kMeshPoints);
  const float* logit = points ? OutputData(*ort, outputs[1], 1) : nullptr;
  if (!logit) {
    ReleaseValues(*ort, outputs);
    return 0.0f;
  }
  const float score = 1.0f / (1.0f + std::exp(-logit[0]));
  out.resize(kMeshPoints);
  for (int i = 0; i < kMeshPoints; ++i) out[i] = ApplyAffine(toImage, {points[3 * i], points[3 * i + 1]});
  ReleaseValues(*ort, outputs);
  return score;
}

Face FaceFromMesh(const std::vector<Pt>& mesh) {
  Face f;
  if (mesh.size() < kMeshPoints) return f;
  const bool swapped = mesh[kRightEyeCorner].x > mesh[kLeftEyeCorner].x;
  f.jaw = Pick(mesh, kJaw);
  f.leftEye = swapped ? Pick(mesh, kEye263) : Pick(mesh, kEye33);
  f.rightEye = swapped ? Pick(mesh, kEye33) : Pick(mesh, kEye263);
  f.leftBrow = swapped ? Pick(mesh, kBrow263) : Pick(mesh, kBrow33);
  f.rightBrow = swapped ? Pick(mesh, kBrow33) : Pick(mesh, kBrow263);
  f.outerLips = Pick(mesh, kOuterLips);
  f.innerLips = Pick(mesh, kInnerLips);
  f.nose = Pick(mesh, kNose);
  f.leftIris = {mesh[swapped ? kLeftIrisCentre : kRightIrisCentre]};
  f.rightIris = {mesh[swapped ? kRightIrisCentre : kLeftIrisCentre]};
  f.mesh = mesh;
  f.box = BoxFromMesh(mesh);
  return f;
}

}  // namespace brivana
