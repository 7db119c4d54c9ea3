#include "plugin/retouch/ColorLooks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// Every x86-64 processor has SSE2, and its float operations round exactly as the scalar ones.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BRIVANA_SSE2 1
#else
#define BRIVANA_SSE2 0
#endif
// GCC builds the eight-lane grade for AVX2 in a baseline build and tells at run time whether the processor and the
// system (which must save the wider registers) can run it.
#if BRIVANA_SSE2 && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define BRIVANA_AVX2 1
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

F4 Select(__m128 mask, F4 yes, F4 no) { return {_mm_or_ps(_mm_and_ps(mask, yes.v), _mm_andnot_ps(mask, no.v))}; }

// c^e for c in [2^-64, 2^64] as 2^(e log2 c): log2 of the mantissa in [sqrt(1/2), sqrt(2)) from the series of
// atanh, the power of two from a polynomial on [-1/2, 1/2]. Relative error a few units in the last place; lanes
// outside that range (and NaN) go through std::pow, and lanes at or below zero are left as they are.
F4 PowSeries(F4 c, float e) {
  const __m128 positive = _mm_cmpgt_ps(c.v, _mm_setzero_ps());
  const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(c.v, _mm_set1_ps(5.421011e-20f)),   // 2^-64
                                    _mm_cmple_ps(c.v, _mm_set1_ps(1.8446744e19f)));  // 2^64
  // Mantissa in [sqrt(1/2), sqrt(2)) and the matching exponent.
  const __m128i bits = _mm_castps_si128(c.v);
  __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
  __m128 m =
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 big = _mm_cmpge_ps(m, _mm_set1_ps(1.41421356f));
  m = _mm_or_ps(_mm_and_ps(big, _mm_mul_ps(m, _mm_set1_ps(0.5f))), _mm_andnot_ps(big, m));
  exponent = _mm_sub_epi32(exponent, _mm_castps_si128(big));  // big lanes are all ones, that is -1
  const __m128 t = _mm_div_ps(_mm_sub_ps(m, _mm_set1_ps(1.0f)), _mm_add_ps(m, _mm_set1_ps(1.0f)));
  const __m128 t2 = _mm_mul_ps(t, t);
  __m128 series = _mm_set1_ps(1.0f / 11.0f);
  for (float k : {1.0f / 9.0f, 1.0f / 7.0f, 1.0f / 5.0f, 1.0f / 3.0f, 1.0f})
    series = _mm_add_ps(_mm_mul_ps(series, t2), _mm_set1_ps(k));
  // log2 c = exponent + 2 t series / ln 2
  const __m128 log2c =
      _mm_add_ps(_mm_cvtepi32_ps(exponent), _mm_mul_ps(_mm_mul_ps(t, series), _mm_set1_ps(2.88539008f)));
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

// Channels in [2^-126, 2) cover what 8- and 16-bit frames bring and nearly all of float ones. For c = m 2^k there,
// m in [1, 2) and k in -126..0, c^e = m^e (2^e)^k: m^e from a polynomial of degree 6 in m - 1.5 (within 5e-8 of
// it on [1, 2], fitted at the Chebyshev points), (2^e)^k from a table of the 127 exponents.
constexpr float kPowerTableStart = 1.17549435e-38f;  // 2^-126, the smallest normal float
constexpr float kPowerTableEnd = 2.0f;

struct PowerTable {
  float scale[127];  // (2^e)^k at k + 126
  float poly[7];     // coefficients of (m - 1.5)^0 .. ^6
};

PowerTable MakePowerTable(int exponentPercent) {
  PowerTable t{};
  const double e = exponentPercent / 100.0;
  for (int k = -126; k <= 0; ++k) t.scale[k + 126] = static_cast<float>(std::pow(2.0, k * e));
  const float m115[7] = {1.594061042e+00f, 1.222112955e+00f,  6.110592435e-02f, -1.152596477e-02f,
                         3.550872465e-03f, -1.479060402e-03f, 6.406461941e-04f};
  const float m90[7] = {1.440396751e+00f,  8.642384856e-01f, -2.880815777e-02f, 7.028141214e-03f,
                        -2.457615110e-03f, 1.126327847e-03f, -5.190841865e-04f};
  std::memcpy(t.poly, exponentPercent == 115 ? m115 : m90, sizeof t.poly);
  return t;
}

// Built when the module loads rather than on first use, so that the grade's inner loop reads them without the
// check a function-local static costs on every call (it also kept the compiler from inlining the power).
const PowerTable kPowerTable115 = MakePowerTable(115);
const PowerTable kPowerTable90 = MakePowerTable(90);

template <int kExponentPercent>
const PowerTable& PowerTableOf() {
  static_assert(kExponentPercent == 115 || kExponentPercent == 90, "fitted for the powers of Moody and Clean");
  return kExponentPercent == 115 ? kPowerTable115 : kPowerTable90;
}

// m^e of the mantissa of c, and the table index of its exponent (k + 126); c must lie in the table's range.
template <int kExponentPercent>
__m128 MantissaPower(__m128 c, __m128i& index) {
  const __m128i bits = _mm_castps_si128(c);
  index = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(1));
  const __m128 m =
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 x = _mm_sub_ps(m, _mm_set1_ps(1.5f));
  const float* poly = PowerTableOf<kExponentPercent>().poly;
  __m128 p = _mm_set1_ps(poly[6]);
  for (int k = 5; k >= 0; --k) p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(poly[k]));
  return p;
}

template <int kExponentPercent>
__m128 PowerFromTable(__m128 c) {
  __m128i index;
  const __m128 p = MantissaPower<kExponentPercent>(c, index);
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  const float* scale = PowerTableOf<kExponentPercent>().scale;
  return _mm_mul_ps(p, _mm_setr_ps(scale[at[0]], scale[at[1]], scale[at[2]], scale[at[3]]));
}

// PowPositive of four channels: channels in the table's range from it, channels at or below zero as they are, any
// other from PowSeries. Each lane's result depends on that lane alone, so a pixel grades the same whatever its
// neighbours and whatever the lane count.
template <int kExponentPercent>
F4 PowPositiveTable(F4 c) {
  const __m128 inTable =
      _mm_and_ps(_mm_cmpge_ps(c.v, _mm_set1_ps(kPowerTableStart)), _mm_cmplt_ps(c.v, _mm_set1_ps(kPowerTableEnd)));
  const __m128 asIs = _mm_cmple_ps(c.v, _mm_setzero_ps());
  const __m128 safe = _mm_or_ps(_mm_and_ps(inTable, c.v), _mm_andnot_ps(inTable, _mm_set1_ps(1.0f)));
  const F4 table{PowerFromTable<kExponentPercent>(safe)};
  if (_mm_movemask_ps(_mm_or_ps(inTable, asIs)) == 0xF) return Select(inTable, table, c);
  return Select(inTable, table, PowSeries(c, kExponentPercent / 100.0f));
}

F4 PowPositive(F4 c, float e) {
  return e == 1.15f ? PowPositiveTable<115>(c) : e == 0.9f ? PowPositiveTable<90>(c) : PowSeries(c, e);
}
#endif

#include "plugin/retouch/ColorLooksGrade.h"

bool Grades(int look, float amount) { return look >= 1 && look <= 10 && amount > 0; }

// Calls f with the look (1..10) as a compile-time constant, so the grade of a row is built for one look.
template <class F>
void WithLook(int look, F&& f) {
  switch (look) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    case 5:
      return f(std::integral_constant<int, 5>{});
    case 6:
      return f(std::integral_constant<int, 6>{});
    case 7:
      return f(std::integral_constant<int, 7>{});
    case 8:
      return f(std::integral_constant<int, 8>{});
    case 9:
      return f(std::integral_constant<int, 9>{});
    default:
      return f(std::integral_constant<int, 10>{});
  }
}

#if BRIVANA_SSE2
// Four pixels from n (1..4) channel values, the other lanes zero, and back: the last pixels of a row go through the
// vector grade too (its powers differ from std::pow in the last place), so a pixel grades the same wherever it sits.
template <int kLook>
void GradeTail4(float amount, float* r, float* g, float* b, int n) {
  alignas(16) float tail[3][4] = {};
  std::memcpy(tail[0], r, sizeof(float) * n);
  std::memcpy(tail[1], g, sizeof(float) * n);
  std::memcpy(tail[2], b, sizeof(float) * n);
  F4 R{_mm_load_ps(tail[0])}, G{_mm_load_ps(tail[1])}, B{_mm_load_ps(tail[2])};
  Grade<F4>::Apply<kLook>(amount, R, G, B);
  _mm_store_ps(tail[0], R.v);
  _mm_store_ps(tail[1], G.v);
  _mm_store_ps(tail[2], B.v);
  std::memcpy(r, tail[0], sizeof(float) * n);
  std::memcpy(g, tail[1], sizeof(float) * n);
  std::memcpy(b, tail[2], sizeof(float) * n);
}

template <int kLook>
void GradeRow4(float amount, float* r, float* g, float* b, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    F4 R{_mm_loadu_ps(r + i)}, G{_mm_loadu_ps(g + i)}, B{_mm_loadu_ps(b + i)};
    Grade<F4>::Apply<kLook>(amount, R, G, B);
    _mm_storeu_ps(r + i, R.v);
    _mm_storeu_ps(g + i, G.v);
    _mm_storeu_ps(b + i, B.v);
  }
  if (i < n) GradeTail4<kLook>(amount, r + i, g + i, b + i, n - i);
}
#endif

}  // namespace

#if BRIVANA_AVX2
// Eight pixels at a time for processors with AVX2, in a copy of the grade built for it (FMA stays off: a fused
// multiply-add rounds once where the scalar grade rounds twice). Each lane does what a lane of F4 does, so the
// results equal the four-lane ones bit for bit.
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
namespace {
namespace avx2 {

struct F8 {
  __m256 v;
};

F8 operator+(F8 a, F8 b) { return {_mm256_add_ps(a.v, b.v)}; }
F8 operator-(F8 a, F8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
F8 operator*(F8 a, F8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
F8 operator+(F8 a, float b) { return {_mm256_add_ps(a.v, _mm256_set1_ps(b))}; }
F8 operator*(F8 a, float b) { return {_mm256_mul_ps(a.v, _mm256_set1_ps(b))}; }
F8 operator-(float a, F8 b) { return {_mm256_sub_ps(_mm256_set1_ps(a), b.v)}; }
F8 operator*(float a, F8 b) { return {_mm256_mul_ps(_mm256_set1_ps(a), b.v)}; }
F8 Max(F8 a, float b) { return {_mm256_max_ps(a.v, _mm256_set1_ps(b))}; }
F8 Max(float a, F8 b) { return {_mm256_max_ps(_mm256_set1_ps(a), b.v)}; }
F8 Min(float a, F8 b) { return {_mm256_min_ps(_mm256_set1_ps(a), b.v)}; }

// PowPositiveTable for channels in [2^-15, 2), which covers 8- and 16-bit frames after any look's first steps and
// nearly all of float ones: the sixteen exponent scales they need sit in two registers and are picked by a permute
// (a gather from the table costs several times as much). A vector with a channel that is neither in that range nor
// at or below zero goes through the four-lane code in two halves; either way the table and the polynomial are the
// same, so the result is too.
constexpr float kPermuteStart8 = 3.05175781e-05f;  // 2^-15

template <int kExponentPercent>
F8 PowPositiveTable(F8 c) {
  const __m256 fast = _mm256_and_ps(_mm256_cmp_ps(c.v, _mm256_set1_ps(kPermuteStart8), _CMP_GE_OQ),
                                    _mm256_cmp_ps(c.v, _mm256_set1_ps(kPowerTableEnd), _CMP_LT_OQ));
  const __m256 asIs = _mm256_cmp_ps(c.v, _mm256_setzero_ps(), _CMP_LE_OQ);
  if (_mm256_movemask_ps(_mm256_or_ps(fast, asIs)) != 0xFF) {
    const F4 lo = ::brivana::PowPositiveTable<kExponentPercent>(F4{_mm256_castps256_ps128(c.v)});
    const F4 hi = ::brivana::PowPositiveTable<kExponentPercent>(F4{_mm256_extractf128_ps(c.v, 1)});
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(lo.v), hi.v, 1)};
  }
  const __m256i bits = _mm256_castps_si256(c.v);
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
  const __m256 x = _mm256_sub_ps(m, _mm256_set1_ps(1.5f));
  const PowerTable& table = PowerTableOf<kExponentPercent>();
  __m256 p = _mm256_set1_ps(table.poly[6]);
  for (int k = 5; k >= 0; --k) p = _mm256_add_ps(_mm256_mul_ps(p, x), _mm256_set1_ps(table.poly[k]));
  // The biased exponent of 2^k is k + 127, 112..127 here: its low three bits pick within a register of eight
  // scales (table index k + 126 = 111..126), its bit 3 which register.
  const __m256i biased = _mm256_srli_epi32(bits, 23);
  const __m256 low = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table.scale + 111), biased);
  const __m256 high = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table.scale + 119), biased);
  const __m256 scale = _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(biased, 28)));
  return {_mm256_blendv_ps(c.v, _mm256_mul_ps(p, scale), fast)};
}

F8 PowPositive(F8 c, float e) { return e == 1.15f ? PowPositiveTable<115>(c) : PowPositiveTable<90>(c); }

#include "plugin/retouch/ColorLooksGrade.h"

template <int kLook>
void GradeRow8(float amount, float* r, float* g, float* b, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    F8 R{_mm256_loadu_ps(r + i)}, G{_mm256_loadu_ps(g + i)}, B{_mm256_loadu_ps(b + i)};
    Grade<F8>::Apply<kLook>(amount, R, G, B);
    _mm256_storeu_ps(r + i, R.v);
    _mm256_storeu_ps(g + i, G.v);
    _mm256_storeu_ps(b + i, B.v);
  }
  _mm256_zeroupper();
  if (i < n) GradeRow4<kLook>(amount, r + i, g + i, b + i, n - i);
}

void GradeRow(int look, float amount, float* r, float* g, float* b, int n) {
  WithLook(look, [&](auto l) { GradeRow8<decltype(l)::value>(amount, r, g, b, n); });
}

}  // namespace avx2
}  // namespace
#pragma GCC pop_options
#endif

#if BRIVANA_AVX2
// Sixteen pixels at a time for processors with AVX-512, again a copy of the grade built for it. AVX-512 carries
// fused multiply-add in its base set, so contraction is switched off instead: every product and sum rounds on its
// own, as in the four- and eight-lane grades, and the results equal theirs bit for bit.
#pragma GCC push_options
#pragma GCC target("avx512f")
#pragma GCC optimize("fp-contract=off")
// GCC 12's AVX-512 headers fill unused lanes from a deliberately undefined value, which this warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace {
namespace avx512 {

struct F16 {
  __m512 v;
};

F16 operator+(F16 a, F16 b) { return {_mm512_add_ps(a.v, b.v)}; }
F16 operator-(F16 a, F16 b) { return {_mm512_sub_ps(a.v, b.v)}; }
F16 operator*(F16 a, F16 b) { return {_mm512_mul_ps(a.v, b.v)}; }
F16 operator+(F16 a, float b) { return {_mm512_add_ps(a.v, _mm512_set1_ps(b))}; }
F16 operator*(F16 a, float b) { return {_mm512_mul_ps(a.v, _mm512_set1_ps(b))}; }
F16 operator-(float a, F16 b) { return {_mm512_sub_ps(_mm512_set1_ps(a), b.v)}; }
F16 operator*(float a, F16 b) { return {_mm512_mul_ps(_mm512_set1_ps(a), b.v)}; }
F16 Max(F16 a, float b) { return {_mm512_max_ps(a.v, _mm512_set1_ps(b))}; }
F16 Max(float a, F16 b) { return {_mm512_max_ps(_mm512_set1_ps(a), b.v)}; }
F16 Min(float a, F16 b) { return {_mm512_min_ps(_mm512_set1_ps(a), b.v)}; }

// As the eight-lane power, for channels in [2^-31, 2): one two-register permute picks among their 32 exponent
// scales. Vectors with a channel outside that range and above zero go through the four-lane code in quarters.
constexpr float kPermuteStart16 = 4.65661287e-10f;  // 2^-31

template <int kExponentPercent>
F16 PowPositiveTable(F16 c) {
  const __mmask16 fast = _mm512_cmp_ps_mask(c.v, _mm512_set1_ps(kPermuteStart16), _CMP_GE_OQ) &
                         _mm512_cmp_ps_mask(c.v, _mm512_set1_ps(kPowerTableEnd), _CMP_LT_OQ);
  const __mmask16 asIs = _mm512_cmp_ps_mask(c.v, _mm512_setzero_ps(), _CMP_LE_OQ);
  if (static_cast<__mmask16>(fast | asIs) != 0xFFFF) {
    // Unaligned moves: a 64-byte aligned local is not assured where the system aligns the stack to 16 bytes.
    float lanes[16];
    _mm512_storeu_ps(lanes, c.v);
    for (int q = 0; q < 16; q += 4) {
      _mm_storeu_ps(lanes + q, ::brivana::PowPositiveTable<kExponentPercent>(F4{_mm_loadu_ps(lanes + q)}).v);
    }
    return {_mm512_loadu_ps(lanes)};
  }
  const __m512i bits = _mm512_castps_si512(c.v);
  const __m512 m = _mm512_castsi512_ps(
      _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x007FFFFF)), _mm512_set1_epi32(0x3F800000)));
  const __m512 x = _mm512_sub_ps(m, _mm512_set1_ps(1.5f));
  const PowerTable& table = PowerTableOf<kExponentPercent>();
  __m512 p = _mm512_set1_ps(table.poly[6]);
  for (int k = 5; k >= 0; --k) p = _mm512_add_ps(_mm512_mul_ps(p, x), _mm512_set1_ps(table.poly[k]));
  // The biased exponent k + 127 is 96..127 here: its low five bits pick among the scales at table index
  // k + 126 = 95..126, held in two registers of sixteen.
  const __m512 scale = _mm512_permutex2var_ps(_mm512_loadu_ps(table.scale + 95), _mm512_srli_epi32(bits, 23),
                                              _mm512_loadu_ps(table.scale + 111));
  return {_mm512_mask_blend_ps(fast, c.v, _mm512_mul_ps(p, scale))};
}

F16 PowPositive(F16 c, float e) { return e == 1.15f ? PowPositiveTable<115>(c) : PowPositiveTable<90>(c); }

#include "plugin/retouch/ColorLooksGrade.h"

template <int kLook>
void GradeRow16(float amount, float* r, float* g, float* b, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    F16 R{_mm512_loadu_ps(r + i)}, G{_mm512_loadu_ps(g + i)}, B{_mm512_loadu_ps(b + i)};
    Grade<F16>::Apply<kLook>(amount, R, G, B);
    _mm512_storeu_ps(r + i, R.v);
    _mm512_storeu_ps(g + i, G.v);
    _mm512_storeu_ps(b + i, B.v);
  }
  _mm256_zeroupper();
  if (i < n) avx2::GradeRow8<kLook>(amount, r + i, g + i, b + i, n - i);
}

void GradeRow(int look, float amount, float* r, float* g, float* b, int n) {
  WithLook(look, [&](auto l) { GradeRow16<decltype(l)::value>(amount, r, g, b, n); });
}

// Sixteen pixels of a host row read into channel vectors and written back, with the channel positions of the row.
// Integer channels round and clamp as the host formats store them; a NaN becomes 0 (max takes its second operand).
F16 Quantized(F16 c, float white) {
  const __m512 x = _mm512_add_ps(_mm512_mul_ps(c.v, _mm512_set1_ps(white)), _mm512_set1_ps(0.5f));
  return {_mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(white))};
}

template <int kLook>
void GradeBytes16(float amount, char* p, const PixelLayout& at) {
  const __m512i pixels = _mm512_loadu_si512(p);
  const auto read = [&](int position) {
    const __m512i level =
        _mm512_and_si512(_mm512_srl_epi32(pixels, _mm_cvtsi32_si128(8 * position)), _mm512_set1_epi32(0xFF));
    return F16{_mm512_div_ps(_mm512_cvtepi32_ps(level), _mm512_set1_ps(255.0f))};
  };
  F16 R = read(at.red), G = read(at.green), B = read(at.blue);
  Grade<F16>::Apply<kLook>(amount, R, G, B);
  const auto write = [&](F16 c, int position) {
    return _mm512_sll_epi32(_mm512_cvttps_epi32(Quantized(c, 255.0f).v), _mm_cvtsi32_si128(8 * position));
  };
  const int kept = ~((0xFF << (8 * at.red)) | (0xFF << (8 * at.green)) | (0xFF << (8 * at.blue)));
  const __m512i out =
      _mm512_or_si512(_mm512_and_si512(pixels, _mm512_set1_epi32(kept)),
                      _mm512_or_si512(_mm512_or_si512(write(R, at.red), write(G, at.green)), write(B, at.blue)));
  _mm512_storeu_si512(p, out);
}

template <int kLook>
void GradeShorts16(float amount, char* p, const PixelLayout& at) {
  const __m512i low = _mm512_loadu_si512(p), high = _mm512_loadu_si512(p + 64);  // eight pixels each
  const auto read = [&](int position) {
    const __m128i shift = _mm_cvtsi32_si128(16 * position);
    const __m512i mask = _mm512_set1_epi64(0xFFFF);
    const __m256i a = _mm512_cvtepi64_epi32(_mm512_and_si512(_mm512_srl_epi64(low, shift), mask));
    const __m256i b = _mm512_cvtepi64_epi32(_mm512_and_si512(_mm512_srl_epi64(high, shift), mask));
    const __m512i level = _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
    return F16{_mm512_mul_ps(_mm512_cvtepi32_ps(level), _mm512_set1_ps(1.0f / 32768.0f))};
  };
  F16 R = read(at.red), G = read(at.green), B = read(at.blue);
  Grade<F16>::Apply<kLook>(amount, R, G, B);
  const int64_t kept = ~((int64_t(0xFFFF) << (16 * at.red)) | (int64_t(0xFFFF) << (16 * at.green)) |
                         (int64_t(0xFFFF) << (16 * at.blue)));
  __m512i outLow = _mm512_and_si512(low, _mm512_set1_epi64(kept));
  __m512i outHigh = _mm512_and_si512(high, _mm512_set1_epi64(kept));
  for (const auto& [c, position] : {std::pair{R, at.red}, {G, at.green}, {B, at.blue}}) {
    const __m512i level = _mm512_cvttps_epi32(Quantized(c, 32768.0f).v);
    const __m128i shift = _mm_cvtsi32_si128(16 * position);
    outLow = _mm512_or_si512(outLow, _mm512_sll_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(level)), shift));
    outHigh =
        _mm512_or_si512(outHigh, _mm512_sll_epi64(_mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(level, 1)), shift));
  }
  _mm512_storeu_si512(p, outLow);
  _mm512_storeu_si512(p + 64, outHigh);
}

template <int kLook>
void GradeFloats16(float amount, char* p, const PixelLayout& at, float passLimit) {
  __m512 quad[4];  // four pixels each
  for (int k = 0; k < 4; ++k) quad[k] = _mm512_loadu_ps(p + 64 * k);
  const __m512i every4th = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28);
  const auto read = [&](int position) {
    const __m512i index = _mm512_add_epi32(every4th, _mm512_set1_epi32(position));
    const __m512 ab = _mm512_permutex2var_ps(quad[0], index, quad[1]);
    const __m512 cd = _mm512_permutex2var_ps(quad[2], index, quad[3]);
    return F16{_mm512_shuffle_f32x4(ab, cd, _MM_SHUFFLE(1, 0, 1, 0))};
  };
  const F16 r0 = read(at.red), g0 = read(at.green), b0 = read(at.blue);
  // The host's own: a pixel with a channel that is NaN, infinite or beyond the limit comes back as it was.
  const auto within = [&](F16 c) {
    return static_cast<__mmask16>(_mm512_cmp_ps_mask(c.v, _mm512_set1_ps(-passLimit), _CMP_GE_OQ) &
                                  _mm512_cmp_ps_mask(c.v, _mm512_set1_ps(passLimit), _CMP_LE_OQ));
  };
  const __mmask16 graded = within(r0) & within(g0) & within(b0);
  F16 R = r0, G = g0, B = b0;
  Grade<F16>::Apply<kLook>(amount, R, G, B);
  R.v = _mm512_mask_blend_ps(graded, r0.v, R.v);
  G.v = _mm512_mask_blend_ps(graded, g0.v, G.v);
  B.v = _mm512_mask_blend_ps(graded, b0.v, B.v);
  for (int k = 0; k < 4; ++k) {
    // Lane 4i + position of quad k is pixel 4k + i.
    const __m512i pixel =
        _mm512_add_epi32(_mm512_srli_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), 2),
                         _mm512_set1_epi32(4 * k));
    const auto lanesAt = [](int position) { return static_cast<__mmask16>(0x1111 << position); };
    quad[k] = _mm512_mask_permutexvar_ps(quad[k], lanesAt(at.red), pixel, R.v);
    quad[k] = _mm512_mask_permutexvar_ps(quad[k], lanesAt(at.green), pixel, G.v);
    quad[k] = _mm512_mask_permutexvar_ps(quad[k], lanesAt(at.blue), pixel, B.v);
    _mm512_storeu_ps(p + 64 * k, quad[k]);
  }
}

template <int kLook>
void GradePixels(float amount, char* p, int n, const PixelLayout& at, float passLimit) {
  const int size = at.type == ChannelType::kByte ? 4 : at.type == ChannelType::kShort ? 8 : 16;
  const auto block = [&](char* q) {
    if (at.type == ChannelType::kByte) {
      GradeBytes16<kLook>(amount, q, at);
    } else if (at.type == ChannelType::kShort) {
      GradeShorts16<kLook>(amount, q, at);
    } else {
      GradeFloats16<kLook>(amount, q, at, passLimit);
    }
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) block(p + int64_t(i) * size);
  if (i < n) {
    // The last pixels through a block of sixteen, so that they grade as any other.
    char tail[16 * 16] = {};
    std::memcpy(tail, p + int64_t(i) * size, size_t(n - i) * size);
    block(tail);
    std::memcpy(p + int64_t(i) * size, tail, size_t(n - i) * size);
  }
  _mm256_zeroupper();
}

}  // namespace avx512
}  // namespace
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

bool HasFilterLanes(FilterLanes lanes) {
  switch (lanes) {
    case FilterLanes::kOne:
      return true;
    case FilterLanes::kFour:
      return BRIVANA_SSE2 != 0;
    case FilterLanes::kEight: {
#if BRIVANA_AVX2
      static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
      }();
      return avx2;
#else
      return false;
#endif
    }
    case FilterLanes::kSixteen: {
#if BRIVANA_AVX2
      // The check includes the system's saving of the wider registers, as the one for AVX2 does.
      static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx2") != 0;
      }();
      return avx512;
#else
      return false;
#endif
    }
  }
  return false;
}

void applyFilter(int look, float amount, float& r, float& g, float& b) {
  if (!Grades(look, amount)) return;
  WithLook(look, [&](auto l) { Grade<float>::Apply<decltype(l)::value>(amount, r, g, b); });
}

void applyFilterRow(int look, float amount, float* r, float* g, float* b, int n, FilterLanes lanes) {
  if (!Grades(look, amount) || n <= 0) return;
#if BRIVANA_AVX2
  if (lanes == FilterLanes::kSixteen && HasFilterLanes(FilterLanes::kSixteen)) {
    return avx512::GradeRow(look, amount, r, g, b, n);
  }
  if (lanes != FilterLanes::kOne && lanes != FilterLanes::kFour && HasFilterLanes(FilterLanes::kEight)) {
    return avx2::GradeRow(look, amount, r, g, b, n);
  }
#endif
#if BRIVANA_SSE2
  if (lanes != FilterLanes::kOne) {
    return WithLook(look, [&](auto l) { GradeRow4<decltype(l)::value>(amount, r, g, b, n); });
  }
#endif
  for (int i = 0; i < n; ++i) applyFilter(look, amount, r[i], g[i], b[i]);
}

bool applyFilterPixels(int look, float amount, void* pixels, int n, PixelLayout layout, float passLimit) {
#if BRIVANA_AVX2
  if (!HasFilterLanes(FilterLanes::kSixteen)) return false;
  if (Grades(look, amount) && n > 0) {
    WithLook(look, [&](auto l) {
      avx512::GradePixels<decltype(l)::value>(amount, static_cast<char*>(pixels), n, layout, passLimit);
    });
  }
  return true;
#else
  return false;
#endif
}

void applyFilterRow(int look, float amount, float* r, float* g, float* b, int n) {
  applyFilterRow(look, amount, r, g, b, n, FilterLanes::kSixteen);
}

}  // namespace brivana
