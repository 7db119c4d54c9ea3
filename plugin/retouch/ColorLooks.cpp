#include "plugin/retouch/ColorLooks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BRIVANA_SSE2 1
#endif

namespace brivana {

namespace {

// a > b ? a : b and a < b ? a : b as single instructions: the compiler branches on them otherwise, and a graded
// frame floors and clamps at random, which branches mispredict.
float Max(float a, float b) {
#if BRIVANA_SSE2
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b)));
#else
  return a > b ? a : b;
#endif
}

float Min(float a, float b) {
#if BRIVANA_SSE2
  return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(b)));
#else
  return a < b ? a : b;
#endif
}

// Power of a channel; zero and negative values are left as they are.
float PowPositive(float c, float e) { return c > 0 ? std::pow(c, e) : c; }

#if BRIVANA_SSE2
// Four pixels' channel at once. Each lane does the operations of the scalar grade in the same order, and SSE2
// rounds every one of them as the scalar instruction does, so only the powers (below) differ from the scalar grade.
struct F4 {
  __m128 v;
};

F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
F4 operator+(F4 a, float b) { return {_mm_add_ps(a.v, _mm_set1_ps(b))}; }
F4 operator*(F4 a, float b) { return {_mm_mul_ps(a.v, _mm_set1_ps(b))}; }
F4 operator-(float a, F4 b) { return {_mm_sub_ps(_mm_set1_ps(a), b.v)}; }
F4 operator*(float a, F4 b) { return {_mm_mul_ps(_mm_set1_ps(a), b.v)}; }
// Same operand order as the scalar Max and Min, so a NaN lane comes out as the scalar one does.
F4 Max(F4 a, float b) { return {_mm_max_ps(a.v, _mm_set1_ps(b))}; }
F4 Max(float a, F4 b) { return {_mm_max_ps(_mm_set1_ps(a), b.v)}; }
F4 Min(float a, F4 b) { return {_mm_min_ps(_mm_set1_ps(a), b.v)}; }

F4 Select(__m128 mask, F4 yes, F4 no) {
  return {_mm_or_ps(_mm_and_ps(mask, yes.v), _mm_andnot_ps(mask, no.v))};
}

// c^e for c in [2^-64, 2^64] as 2^(e log2 c): log2 of the mantissa in [sqrt(1/2), sqrt(2)) from the series of
// atanh, the power of two from a polynomial on [-1/2, 1/2]. Relative error a few units in the last place; lanes
// outside that range (and NaN) go through std::pow, and lanes at or below zero are left as they are.
F4 PowSeries(F4 c, float e) {
  const __m128 positive = _mm_cmpgt_ps(c.v, _mm_setzero_ps());
  const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(c.v, _mm_set1_ps(5.421011e-20f)),    // 2^-64
                                    _mm_cmple_ps(c.v, _mm_set1_ps(1.8446744e19f)));  // 2^64
  // Mantissa in [sqrt(1/2), sqrt(2)) and the matching exponent.
  const __m128i bits = _mm_castps_si128(c.v);
  __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
  __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 big = _mm_cmpge_ps(m, _mm_set1_ps(1.41421356f));
  m = _mm_or_ps(_mm_and_ps(big, _mm_mul_ps(m, _mm_set1_ps(0.5f))), _mm_andnot_ps(big, m));
  exponent = _mm_sub_epi32(exponent, _mm_castps_si128(big));  // big lanes are all ones, that is -1
  const __m128 t = _mm_div_ps(_mm_sub_ps(m, _mm_set1_ps(1.0f)), _mm_add_ps(m, _mm_set1_ps(1.0f)));
  const __m128 t2 = _mm_mul_ps(t, t);
  __m128 series = _mm_set1_ps(1.0f / 11.0f);
  for (float k : {1.0f / 9.0f, 1.0f / 7.0f, 1.0f / 5.0f, 1.0f / 3.0f, 1.0f})
    series = _mm_add_ps(_mm_mul_ps(series, t2), _mm_set1_ps(k));
  // log2 c = exponent + 2 t series / ln 2
  const __m128 log2c = _mm_add_ps(_mm_cvtepi32_ps(exponent),
                                  _mm_mul_ps(_mm_mul_ps(t, series), _mm_set1_ps(2.88539008f)));
  const __m128 y = _mm_mul_ps(log2c, _mm_set1_ps(e));
  // 2^y = 2^n 2^f with n the nearest integer and f in [-1/2, 1/2]; |y| <= 64 |e| keeps 2^n a normal float.
  const __m128i n = _mm_cvtps_epi32(y);
  const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(n));
  __m128 p = _mm_set1_ps(1.535336188319500e-4f);
  for (float k : {1.339887440266574e-3f, 9.618437357674640e-3f, 5.550332471162809e-2f, 2.402264791363012e-1f,
                  6.931472028550421e-1f})
    p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(k));
  p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(1.0f));
  const __m128 power = _mm_mul_ps(p, _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23)));
  F4 out = Select(positive, F4{power}, c);
  if (_mm_movemask_ps(_mm_andnot_ps(inRange, positive)) != 0) {
    // Rare: tiny, huge, infinite or NaN channels, as the scalar grade takes them.
    alignas(16) float lanes[4], in[4];
    _mm_store_ps(lanes, out.v);
    _mm_store_ps(in, c.v);
    for (int k = 0; k < 4; ++k)
      if (!(in[k] >= 5.421011e-20f && in[k] <= 1.8446744e19f)) lanes[k] = PowPositive(in[k], e);
    out.v = _mm_load_ps(lanes);
  }
  return out;
}

// Steps per unit of the power tables: the grade's powers take channels in 0..1 from 8- and 16-bit frames (and
// little beyond from float ones), where a straight line between steps of 1/4096 is within 3e-5 of c^0.9 and 4e-6
// of c^1.15 (the gap is widest in the first step, where the slope of c^0.9 grows without bound).
constexpr int kPowerSteps = 4096;
constexpr float kPowerTableEnd = 2.0f;

struct PowerTable {
  // (c^e, slope to the next step) at every step from 0 to kPowerTableEnd.
  std::vector<float> at;
  explicit PowerTable(float e) {
    const int n = static_cast<int>(kPowerSteps * kPowerTableEnd);
    at.resize(2 * size_t(n + 1));
    for (int k = 0; k <= n; ++k) {
      const float v = std::pow(static_cast<float>(k) / kPowerSteps, e);
      const float next = std::pow(static_cast<float>(k + 1) / kPowerSteps, e);
      at[2 * size_t(k)] = v;
      at[2 * size_t(k) + 1] = next - v;
    }
  }
};

template <int kExponentPercent>
const PowerTable& PowerTableOf() {
  static const PowerTable table(kExponentPercent / 100.0f);
  return table;
}

// PowPositive of four channels from the table when all four lie in [0, kPowerTableEnd), from PowSeries otherwise.
template <int kExponentPercent>
F4 PowPositiveTable(F4 c) {
  const __m128 inTable = _mm_and_ps(_mm_cmpge_ps(c.v, _mm_setzero_ps()), _mm_cmplt_ps(c.v, _mm_set1_ps(kPowerTableEnd)));
  if (_mm_movemask_ps(inTable) != 0xF) return PowSeries(c, kExponentPercent / 100.0f);
  const __m128 x = _mm_mul_ps(c.v, _mm_set1_ps(static_cast<float>(kPowerSteps)));
  const __m128i k = _mm_cvttps_epi32(x);
  const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(k));
  alignas(16) int32_t step[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(step), k);
  const float* at = PowerTableOf<kExponentPercent>().at.data();
  const __m128 v = _mm_setr_ps(at[2 * step[0]], at[2 * step[1]], at[2 * step[2]], at[2 * step[3]]);
  const __m128 slope = _mm_setr_ps(at[2 * step[0] + 1], at[2 * step[1] + 1], at[2 * step[2] + 1], at[2 * step[3] + 1]);
  const __m128 power = _mm_add_ps(v, _mm_mul_ps(f, slope));
  return Select(_mm_cmpgt_ps(c.v, _mm_setzero_ps()), F4{power}, c);
}

F4 PowPositive(F4 c, float e) {
  return e == 1.15f ? PowPositiveTable<115>(c) : e == 0.9f ? PowPositiveTable<90>(c) : PowSeries(c, e);
}
#endif

// The grade, written once for a single pixel (float) and for four at once (F4).
template <class T>
struct Grade {
  // BT.709 luma weights, summed in this order.
  static T Luma(T r, T g, T b) { return (0.2126f * r + 0.7152f * g) + 0.0722f * b; }

  // Clamped to 0..1; a NaN stays NaN, as with min(max(v, 0), 1).
  static T Clamp01(T v) { return Min(1.0f, Max(0.0f, v)); }

  // max(0, v); 0 for a NaN.
  static T Floor0(T v) { return Max(v, 0.0f); }

  // S-shaped tone curve around mid grey of strength k (k < 0 flattens). Values outside 0..1 pass unchanged
  // because the smoothstep of the clamped value equals the clamped value there.
  static T Curve(T v, float k) {
    const T q = Clamp01(v);
    return v + (q * q * (3.0f - 2.0f * q) - q) * k;
  }

  static void CurveAll(T& r, T& g, T& b, float k) {
    r = Curve(r, k);
    g = Curve(g, k);
    b = Curve(b, k);
  }

  static void Saturate(T& r, T& g, T& b, float s, T l) {
    r = (r - l) * s + l;
    g = (g - l) * s + l;
    b = (b - l) * s + l;
  }

  template <int kLook>
  static void Apply(float amount, T& r, T& g, T& b) {
    const T r0 = r, g0 = g, b0 = b;
    const T l0 = Luma(r0, g0, b0);
    const T d = Clamp01(l0);
    T R = r0, G = g0, B = b0;
    switch (kLook) {
      case 1:  // Warm
        R = R * 1.06f;
        G = G * 1.01f;
        B = B * 0.90f;
        CurveAll(R, G, B, 0.10f);
        break;
      case 2:  // Cool
        R = R * 0.93f;
        B = B * 1.07f;
        CurveAll(R, G, B, 0.10f);
        break;
      case 3: {  // Cinematic: teal shadows, warm highlights
        const T s = (1.0f - d) * (1.0f - d), t = d * d;
        R = R - 0.05f * s + 0.06f * t;
        G = G + 0.02f * s + 0.015f * t;
        B = B + 0.06f * s - 0.05f * t;
        CurveAll(R, G, B, 0.35f);
        Saturate(R, G, B, 0.9f, Luma(R, G, B));
        break;
      }
      case 4: {  // Vintage
        Saturate(R, G, B, 0.75f, l0);
        R = R * 1.04f * 0.88f + 0.07f;
        G = G * 0.86f + 0.07f;
        B = 0.88f * B * 0.77f + 0.09f;
        const T l2 = Luma(R, G, B);
        G = G + 0.02f * (1.0f - Clamp01(l2));
        break;
      }
      case 5: {  // Black & White
        const T v = l0 + (d * d * (3.0f - 2.0f * d) - d) * 0.3f;
        R = G = B = v;
        break;
      }
      case 6:  // Soft Matte
        Saturate(R, G, B, 0.88f, l0);
        R = Curve(R, -0.15f) * 0.9f + 0.06f;
        G = Curve(G, -0.15f) * 0.9f + 0.06f;
        B = Curve(B, -0.15f) * 0.89f + 0.07f;
        break;
      case 7:  // Vivid
        Saturate(R, G, B, 1.3f, l0);
        CurveAll(R, G, B, 0.25f);
        break;
      case 8: {  // Moody
        Saturate(R, G, B, 0.72f, l0);
        R = PowPositive(R, 1.15f);
        G = PowPositive(G, 1.15f);
        B = PowPositive(B, 1.15f);
        const T m = 1.0f - Clamp01(Luma(R, G, B));
        R = R - 0.02f * m * m;
        B = B + 0.03f * m * m;
        CurveAll(R, G, B, 0.20f);
        break;
      }
      case 9:  // Golden Hour
        R = 1.08f * R + 0.03f * d;
        G = 1.03f * G + 0.015f * d;
        B = 0.85f * B;
        Saturate(R, G, B, 1.1f, Luma(R, G, B));
        R = 0.98f * R + 0.02f;
        G = 0.98f * G + 0.02f;
        B = 0.98f * B + 0.02f;
        break;
      case 10:  // Clean
        R = PowPositive(R, 0.9f) * 0.99f;
        G = PowPositive(G, 0.9f);
        B = PowPositive(B, 0.9f) * 1.02f;
        Saturate(R, G, B, 0.95f, Luma(R, G, B));
        break;
    }
    r = Floor0(r0 + (R - r0) * amount);
    g = Floor0(g0 + (G - g0) * amount);
    b = Floor0(b0 + (B - b0) * amount);
  }
};

bool Grades(int look, float amount) { return look >= 1 && look <= 10 && amount > 0; }

// Calls f with the look (1..10) as a compile-time constant, so the grade of a row is built for one look.
template <class F>
void WithLook(int look, F&& f) {
  switch (look) {
    case 1: return f(std::integral_constant<int, 1>{});
    case 2: return f(std::integral_constant<int, 2>{});
    case 3: return f(std::integral_constant<int, 3>{});
    case 4: return f(std::integral_constant<int, 4>{});
    case 5: return f(std::integral_constant<int, 5>{});
    case 6: return f(std::integral_constant<int, 6>{});
    case 7: return f(std::integral_constant<int, 7>{});
    case 8: return f(std::integral_constant<int, 8>{});
    case 9: return f(std::integral_constant<int, 9>{});
    default: return f(std::integral_constant<int, 10>{});
  }
}

}  // namespace

void applyFilter(int look, float amount, float& r, float& g, float& b) {
  if (!Grades(look, amount)) return;
  WithLook(look, [&](auto l) { Grade<float>::Apply<decltype(l)::value>(amount, r, g, b); });
}

void applyFilterRow(int look, float amount, float* r, float* g, float* b, int n) {
  if (!Grades(look, amount) || n <= 0) return;
#if BRIVANA_SSE2
  WithLook(look, [&](auto l) {
    constexpr int kLook = decltype(l)::value;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      F4 R{_mm_loadu_ps(r + i)}, G{_mm_loadu_ps(g + i)}, B{_mm_loadu_ps(b + i)};
      Grade<F4>::Apply<kLook>(amount, R, G, B);
      _mm_storeu_ps(r + i, R.v);
      _mm_storeu_ps(g + i, G.v);
      _mm_storeu_ps(b + i, B.v);
    }
    if (i == n) return;
    // The last pixels go through the four-lane grade too (its powers differ from std::pow in the last place), so
    // a pixel grades the same wherever it sits in the row.
    alignas(16) float tail[3][4] = {};
    const int rest = n - i;
    std::memcpy(tail[0], r + i, sizeof(float) * rest);
    std::memcpy(tail[1], g + i, sizeof(float) * rest);
    std::memcpy(tail[2], b + i, sizeof(float) * rest);
    F4 R{_mm_load_ps(tail[0])}, G{_mm_load_ps(tail[1])}, B{_mm_load_ps(tail[2])};
    Grade<F4>::Apply<kLook>(amount, R, G, B);
    _mm_store_ps(tail[0], R.v);
    _mm_store_ps(tail[1], G.v);
    _mm_store_ps(tail[2], B.v);
    std::memcpy(r + i, tail[0], sizeof(float) * rest);
    std::memcpy(g + i, tail[1], sizeof(float) * rest);
    std::memcpy(b + i, tail[2], sizeof(float) * rest);
  });
#else
  for (int i = 0; i < n; ++i) applyFilter(look, amount, r[i], g[i], b[i]);
#endif
}

}  // namespace brivana
