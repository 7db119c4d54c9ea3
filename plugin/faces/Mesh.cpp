#include "plugin/faces/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/faces/SparePool.h"
#include "plugin/services/Parallel.h"

// Every x86-64 processor has SSE2, and its float operations round exactly as the scalar ones.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BRIVANA_FACES_SSE2 1
#endif

namespace brivana {
namespace {

constexpr int kJaw[] = {356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
                        148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127};
constexpr int kEye33[] = {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7};
constexpr int kEye263[] = {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249};
constexpr int kBrow33[] = {70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
constexpr int kBrow263[] = {300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
constexpr int kOuterLips[] = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
constexpr int kInnerLips[] = {78,  95,  88,  178, 87,  14,  317, 402, 318, 324,
                              308, 415, 310, 311, 312, 13,  82,  81,  80,  191};
constexpr int kNose[] = {168, 6, 197, 195, 5, 4, 1, 2, 98, 327, 64, 294, 48, 278};
constexpr int kIris33 = 468, kIris263 = 473;

// Crops in use at once: one per face being tracked or refined, on every thread face finding runs on.
SparePool<float>& CropPool() {
  static SparePool<float>* pool = new SparePool<float>(16);  // lives as long as the process
  return *pool;
}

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
  box.angle = std::atan2(mesh[263].y - mesh[33].y, mesh[263].x - mesh[33].x);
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

#if !BRIVANA_FACES_SSE2
// One crop row, pixel by pixel: SampleBilinear at each pixel centre's image position, divided by 255.
void MeshRow(const Img& img, const Affine& toImage, int row, float* dst) {
  for (int col = 0; col < kCropSide; ++col) {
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
    for (int k = 1; k < 4; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(w[k], _mm_cvtepi32_ps(_mm_and_si128(v[k], masks[ch]))));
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

// The same four pixels at a time, each lane doing exactly the scalar operations in the same order, so the values
// are identical: the position (a x + b y) + tx, the floor, the four weights, and the weighted sum of the
// neighbours. A neighbour outside the image reads as 0 here where the scalar code skips it; adding w x 0 = +0 to a
// sum of non-negative terms leaves it unchanged.
void MeshRowSse2(const Img& img, const Affine& m, int row, float* dst) {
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
  const __m128 ends = _mm_set_ps(kCropSide - 0.5f, kCropSide - 0.5f, 0.5f, 0.5f);
  const bool interiorRow = interior(positionX(ends), positionY(ends));
  __m128 x = _mm_set_ps(3.5f, 2.5f, 1.5f, 0.5f);  // steps exactly: halves far below 2^23
  for (int col = 0; col < kCropSide; col += 4, x = _mm_add_ps(x, _mm_set1_ps(4.0f))) {
    const __m128 xs = positionX(x), ys = positionY(x);
    float* out = dst + col * 3;
    __m128 w[4];
    __m128i v[4];  // neighbour k of the four lanes, RGBA in one word per lane
    if (interiorRow || interior(xs, ys)) {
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
        auto pair = [down](const uint8_t* lo, const uint8_t* hi) {
          const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + down)));
          return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(hi + down));
        };
        const __m128 ab = pair(q[0], q[1]), cd = pair(q[2], q[3]);
        v[2 * r] = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
        v[2 * r + 1] = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
      }
    } else if (!BorderNeighbours(img, xs, ys, w, v)) {
      _mm_storeu_ps(out, zero);
      _mm_storeu_ps(out + 4, zero);
      _mm_storeu_ps(out + 8, zero);
      continue;
    }
    StoreMeshPixels(w, v, out);
  }
}
#endif

}  // namespace

void MeshInput(const Img& img, const Affine& toImage, float* input) {
  ParallelRows(kCropSide, [&](int row) {
    float* dst = input + row * kCropSide * 3;
#if BRIVANA_FACES_SSE2
    MeshRowSse2(img, toImage, row, dst);
#else
    MeshRow(img, toImage, row, dst);
#endif
  });
}

float Mesh(Ort* ort, const Img& img, const Affine& toCrop, std::vector<Pt>& out) {
  const Affine toImage = InvertAffine(toCrop);
  Spare<float> input(CropPool(), kCropValues);
  MeshInput(img, toImage, input.data());

  static constexpr const char* kOutputs[2] = {"Identity", "Identity_1"};
  const int64_t shape[4] = {1, kCropSide, kCropSide, 3};
  std::vector<OrtValue*> outputs;
  if (!RunModel(ort, ort->landmarks, "input_12", input.data(), shape, kOutputs, 2, outputs)) {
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
  const bool swapped = mesh[33].x > mesh[263].x;
  f.jaw = Pick(mesh, kJaw);
  f.leftEye = swapped ? Pick(mesh, kEye263) : Pick(mesh, kEye33);
  f.rightEye = swapped ? Pick(mesh, kEye33) : Pick(mesh, kEye263);
  f.leftBrow = swapped ? Pick(mesh, kBrow263) : Pick(mesh, kBrow33);
  f.rightBrow = swapped ? Pick(mesh, kBrow33) : Pick(mesh, kBrow263);
  f.outerLips = Pick(mesh, kOuterLips);
  f.innerLips = Pick(mesh, kInnerLips);
  f.nose = Pick(mesh, kNose);
  f.leftIris = {mesh[swapped ? kIris263 : kIris33]};
  f.rightIris = {mesh[swapped ? kIris33 : kIris263]};
  f.mesh = mesh;
  f.box = BoxFromMesh(mesh);
  return f;
}

}  // namespace brivana
