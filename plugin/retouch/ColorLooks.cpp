#include "plugin/retouch/ColorLooks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "plugin/services/Sse2.h"

// GCC builds the eight- and sixteen-lane grades for AVX2 and AVX-512 in a baseline build and tells at run time
// whether the processor and the system (which must save the wider registers) can run them.
#if defined(BRIVANA_SSE2) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define BRIVANA_WIDE_LANES 1
#endif

// The grade's inner steps are inlined whatever the compiler's size estimate says: a call per power or per block of
// pixels costs more than the arithmetic (spilled registers, constants loaded anew). The powers' road for channels
// beyond the fast range stays out of line, as it is rare. Both builds use GCC (mingw-w64 on Windows); another
// compiler gets the plain forms, with the same results.
#if defined(__GNUC__)
#define BRIVANA_INLINE inline __attribute__((always_inline))
#define BRIVANA_RARE __attribute__((noinline, cold))
#else
#define BRIVANA_INLINE inline
#define BRIVANA_RARE
#endif

// The arithmetic of a lane type V (a struct around one register v) from the intrinsics of its width, named
// mm##_add_ps and so on, with si the name of its integer register: each operation rounds as the scalar one does, and
// Max and Min keep the scalar operand order, so a NaN lane comes out as the scalar one does. PieceOffsetOf(c) is
// the offset of the mantissa of c from the centre of its sixteenth of [1, 2), exact. Every instruction set gets its own
// copy, built for it.
#define BRIVANA_LANE_ARITHMETIC(V, mm, si)                                                                        \
  V Load(const float* p) { return {mm##_loadu_ps(p)}; }                                                           \
  void Store(float* p, V a) { mm##_storeu_ps(p, a.v); }                                                           \
  V operator+(V a, V b) { return {mm##_add_ps(a.v, b.v)}; }                                                       \
  V operator-(V a, V b) { return {mm##_sub_ps(a.v, b.v)}; }                                                       \
  V operator*(V a, V b) { return {mm##_mul_ps(a.v, b.v)}; }                                                       \
  V operator+(V a, float b) { return {mm##_add_ps(a.v, mm##_set1_ps(b))}; }                                       \
  V operator-(V a, float b) { return {mm##_sub_ps(a.v, mm##_set1_ps(b))}; }                                       \
  V operator*(V a, float b) { return {mm##_mul_ps(a.v, mm##_set1_ps(b))}; }                                       \
  V operator-(float a, V b) { return {mm##_sub_ps(mm##_set1_ps(a), b.v)}; }                                       \
  V operator*(float a, V b) { return {mm##_mul_ps(mm##_set1_ps(a), b.v)}; }                                       \
  V Max(V a, float b) { return {mm##_max_ps(a.v, mm##_set1_ps(b))}; }                                             \
  V Max(float a, V b) { return {mm##_max_ps(mm##_set1_ps(a), b.v)}; }                                             \
  V Min(float a, V b) { return {mm##_min_ps(mm##_set1_ps(a), b.v)}; }                                             \
  V PieceOffsetOf(V c) {                                                                                          \
    const auto bits = mm##_castps_##si(c.v);                                                                      \
    const auto low = mm##_or_##si(mm##_and_##si(bits, mm##_set1_epi32(0x0007FFFF)), mm##_set1_epi32(0x3F800000)); \
    return V{mm##_cast##si##_ps(low)} - kPieceCentre;                                                             \
  }

namespace brivana {

namespace {

// a > b ? a : b and a < b ? a : b as single instructions: the compiler branches on them otherwise, and a graded
// frame floors and clamps at random, which branches mispredict.
float Max(float a, float b) {
#ifdef BRIVANA_SSE2
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b)));
#else
  return a > b ? a : b;
#endif
}

float Min(float a, float b) {
#ifdef BRIVANA_SSE2
  return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(b)));
#else
  return a < b ? a : b;
#endif
}

// Power of a channel; zero and negative values are left as they are.
float PowPositive(float c, float e) { return c > 0 ? std::pow(c, e) : c; }

#include "plugin/retouch/ColorLooksGrade.h"

bool Grades(int look, float amount) { return look >= 1 && look <= 10 && amount > 0; }

template <class F, int... kLooks>
void WithLookIn(int look, F&& f, std::integer_sequence<int, kLooks...>) {
  (void)((look == kLooks && (f(std::integral_constant<int, kLooks>{}), true)) || ...);
}

// Calls f with the look (1..10) as a compile-time constant, so the grade of a row is built for one look.
template <class F>
void WithLook(int look, F&& f) {
  WithLookIn(look, f, std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10>{});
}

// Channels in [2^-126, 2) cover what 8- and 16-bit frames bring and nearly all of float ones. For c = m 2^k there,
// m in [1, 2) and k in -126..0, c^e = m^e (2^e)^k: m^e from a polynomial of degree 2 on each sixteenth of [1, 2),
// in the offset x from the piece's centre, picked by the mantissa's top four bits (within 2.4e-7 of m^e, relative,
// with Chebyshev interpolation); (2^e)^k from a table of the 127 exponents. Two products, two sums and three picks
// cost much less than one polynomial over all of [1, 2) (degree 6 for 5e-8), and the grade stays far inside its
// tolerance.
constexpr float kPowerTableStart = 1.17549435e-38f;  // 2^-126, the smallest normal float
constexpr float kPowerTableEnd = 2.0f;
constexpr int kPieces = 16;  // the mantissa's top four bits, as PieceOffsetOf and PieceCoefficient take them
constexpr float kPieceCentre = 1.0f + 0.5f / kPieces;

struct PowerTable {
  float scale[127];         // (2^e)^k at k + 126
  float piece[3][kPieces];  // coefficients of x^0, x^1, x^2 of each piece
};

PowerTable MakePowerTable(int exponentPercent) {
  PowerTable t{};
  const double e = exponentPercent / 100.0;
  for (int k = -126; k <= 0; ++k) t.scale[k + 126] = static_cast<float>(std::pow(2.0, k * e));
  const double pi = 3.14159265358979323846, halfWidth = 0.5 / kPieces;
  for (int i = 0; i < kPieces; ++i) {
    // The quadratic through m^e at the three Chebyshev points of the piece, in x.
    double x[3], y[3];
    for (int j = 0; j < 3; ++j) {
      x[j] = halfWidth * std::cos(pi * (j + 0.5) / 3);
      y[j] = std::pow(1.0 + (i + 0.5) / kPieces + x[j], e);
    }
    const double d01 = (y[1] - y[0]) / (x[1] - x[0]), d12 = (y[2] - y[1]) / (x[2] - x[1]);
    const double a2 = (d12 - d01) / (x[2] - x[0]);
    const double a1 = d01 - a2 * (x[0] + x[1]);
    const double a0 = y[0] - a1 * x[0] - a2 * x[0] * x[0];
    t.piece[0][i] = static_cast<float>(a0);
    t.piece[1][i] = static_cast<float>(a1);
    t.piece[2][i] = static_cast<float>(a2);
  }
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

}  // namespace

#ifdef BRIVANA_SSE2
// Four pixels' channel at once, the lane type every x86-64 processor can run.
namespace {
namespace sse2 {

struct F4 {
  __m128 v;
  static constexpr int kLanes = 4;
};

BRIVANA_LANE_ARITHMETIC(F4, _mm, si128)
using V = F4;

BRIVANA_INLINE F4 Select(__m128 mask, F4 yes, F4 no) {
  return {_mm_or_ps(_mm_and_ps(mask, yes.v), _mm_andnot_ps(mask, no.v))};
}

BRIVANA_INLINE __m128 InRange(F4 c, float low, float high) {
  return _mm_and_ps(_mm_cmpge_ps(c.v, _mm_set1_ps(low)), _mm_cmplt_ps(c.v, _mm_set1_ps(high)));
}

BRIVANA_INLINE bool AllInOrAtMostZero(F4 c, __m128 in) {
  return _mm_movemask_ps(_mm_or_ps(in, _mm_cmple_ps(c.v, _mm_setzero_ps()))) == 0xF;
}

// The coefficients of the pieces, read lane by lane.
BRIVANA_INLINE F4 PieceCoefficient(const float* coefficients, F4 c) {
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at),
                  _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(c.v), 19), _mm_set1_epi32(kPieces - 1)));
  return {_mm_setr_ps(coefficients[at[0]], coefficients[at[1]], coefficients[at[2]], coefficients[at[3]])};
}

// The whole table is at hand, read lane by lane; lanes outside it read the scale of 1.
constexpr float kScaleStart = kPowerTableStart;

BRIVANA_INLINE F4 ScaleOf(const PowerTable& table, F4 c, __m128 in) {
  const __m128 safe = _mm_or_ps(_mm_and_ps(in, c.v), _mm_andnot_ps(in, _mm_set1_ps(1.0f)));
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at),
                  _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(safe), 23), _mm_set1_epi32(1)));
  return {_mm_setr_ps(table.scale[at[0]], table.scale[at[1]], table.scale[at[2]], table.scale[at[3]])};
}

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

// Lanes outside the table (and above zero) from PowSeries.
template <int kExponentPercent>
BRIVANA_RARE F4 PowBeyondScales(F4 c, __m128 in, F4 power) {
  return Select(in, power, PowSeries(c, kExponentPercent / 100.0f));
}

#include "plugin/retouch/ColorLooksGrade.h"
#include "plugin/retouch/ColorLooksLanes.h"

}  // namespace sse2
}  // namespace
#endif

#ifdef BRIVANA_WIDE_LANES
// Eight pixels at a time for processors with AVX2, in a copy of the grade built for it (FMA stays off: a fused
// multiply-add rounds once where the scalar grade rounds twice). Each lane does what a lane of F4 does, so the
// results equal the four-lane ones bit for bit.
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
namespace {
namespace avx2 {

struct F8 {
  __m256 v;
  static constexpr int kLanes = 8;
};

BRIVANA_LANE_ARITHMETIC(F8, _mm256, si256)
using V = F8;

BRIVANA_INLINE F8 Select(__m256 mask, F8 yes, F8 no) { return {_mm256_blendv_ps(no.v, yes.v, mask)}; }

BRIVANA_INLINE __m256 InRange(F8 c, float low, float high) {
  return _mm256_and_ps(_mm256_cmp_ps(c.v, _mm256_set1_ps(low), _CMP_GE_OQ),
                       _mm256_cmp_ps(c.v, _mm256_set1_ps(high), _CMP_LT_OQ));
}

BRIVANA_INLINE bool AllInOrAtMostZero(F8 c, __m256 in) {
  return _mm256_movemask_ps(_mm256_or_ps(in, _mm256_cmp_ps(c.v, _mm256_setzero_ps(), _CMP_LE_OQ))) == 0xFF;
}

// The mantissa's top four bits pick the piece: the low three within a register of eight coefficients, bit 3 which.
BRIVANA_INLINE F8 PieceCoefficient(const float* coefficients, F8 c) {
  const __m256i top = _mm256_srli_epi32(_mm256_castps_si256(c.v), 19);
  const __m256 low = _mm256_permutevar8x32_ps(_mm256_loadu_ps(coefficients), top);
  const __m256 high = _mm256_permutevar8x32_ps(_mm256_loadu_ps(coefficients + 8), top);
  return {_mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(top, 28)))};
}

// Channels in [2^-15, 2) cover 8- and 16-bit frames after any look's first steps and nearly all of float ones: the
// sixteen exponent scales they need sit in two registers and are picked by a permute (a gather from the table costs
// several times as much). The biased exponent of 2^k is k + 127, 112..127 here: its low three bits pick within a
// register of eight scales (table index k + 126 = 111..126), its bit 3 which register.
constexpr float kScaleStart = 3.05175781e-05f;  // 2^-15

BRIVANA_INLINE F8 ScaleOf(const PowerTable& table, F8 c, __m256) {
  const __m256i biased = _mm256_srli_epi32(_mm256_castps_si256(c.v), 23);
  const __m256 low = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table.scale + 111), biased);
  const __m256 high = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table.scale + 119), biased);
  return {_mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(biased, 28)))};
}

// The four-lane power in two halves, with the same table and polynomial, so the result is the same too.
template <int kExponentPercent>
BRIVANA_RARE F8 PowBeyondScales(F8 c, __m256, F8) {
  const sse2::F4 lo = sse2::PowPositiveTable<kExponentPercent>({_mm256_castps256_ps128(c.v)});
  const sse2::F4 hi = sse2::PowPositiveTable<kExponentPercent>({_mm256_extractf128_ps(c.v, 1)});
  return {_mm256_insertf128_ps(_mm256_castps128_ps256(lo.v), hi.v, 1)};
}

#include "plugin/retouch/ColorLooksGrade.h"
#include "plugin/retouch/ColorLooksLanes.h"

}  // namespace avx2
}  // namespace
#pragma GCC pop_options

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
  static constexpr int kLanes = 16;
};

BRIVANA_LANE_ARITHMETIC(F16, _mm512, si512)
using V = F16;

BRIVANA_INLINE F16 Select(__mmask16 mask, F16 yes, F16 no) { return {_mm512_mask_blend_ps(mask, no.v, yes.v)}; }

BRIVANA_INLINE __mmask16 InRange(F16 c, float low, float high) {
  return _mm512_cmp_ps_mask(c.v, _mm512_set1_ps(low), _CMP_GE_OQ) &
         _mm512_cmp_ps_mask(c.v, _mm512_set1_ps(high), _CMP_LT_OQ);
}

BRIVANA_INLINE bool AllInOrAtMostZero(F16 c, __mmask16 in) {
  return static_cast<__mmask16>(in | _mm512_cmp_ps_mask(c.v, _mm512_setzero_ps(), _CMP_LE_OQ)) == 0xFFFF;
}

// The sixteen coefficients of the pieces fill one register; the mantissa's top four bits pick one.
BRIVANA_INLINE F16 PieceCoefficient(const float* coefficients, F16 c) {
  return {_mm512_permutexvar_ps(_mm512_srli_epi32(_mm512_castps_si512(c.v), 19), _mm512_loadu_ps(coefficients))};
}

// As the eight-lane scales, for channels in [2^-31, 2): the biased exponent k + 127 is 96..127 there, and its low
// five bits pick among the 32 scales at table index k + 126 = 95..126, held in two registers, by one permute.
constexpr float kScaleStart = 4.65661287e-10f;  // 2^-31

BRIVANA_INLINE F16 ScaleOf(const PowerTable& table, F16 c, __mmask16) {
  return {_mm512_permutex2var_ps(_mm512_loadu_ps(table.scale + 95), _mm512_srli_epi32(_mm512_castps_si512(c.v), 23),
                                 _mm512_loadu_ps(table.scale + 111))};
}

// The four-lane power in quarters, with the same table and polynomial.
template <int kExponentPercent>
BRIVANA_RARE F16 PowBeyondScales(F16 c, __mmask16, F16) {
  // Unaligned moves: a 64-byte aligned local is not assured where the system aligns the stack to 16 bytes.
  float lanes[16];
  _mm512_storeu_ps(lanes, c.v);
  for (int q = 0; q < 16; q += 4) {
    _mm_storeu_ps(lanes + q, sse2::PowPositiveTable<kExponentPercent>({_mm_loadu_ps(lanes + q)}).v);
  }
  return {_mm512_loadu_ps(lanes)};
}

#include "plugin/retouch/ColorLooksGrade.h"
#include "plugin/retouch/ColorLooksLanes.h"

// Sixteen pixels of a host row read into channel vectors and written back, with the channel positions of the row.
// Integer channels round and clamp as the host formats store them; a NaN becomes 0 (max takes its second operand).
BRIVANA_INLINE F16 Quantized(F16 c, float white) {
  const __m512 x = _mm512_add_ps(_mm512_mul_ps(c.v, _mm512_set1_ps(white)), _mm512_set1_ps(0.5f));
  return {_mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(white))};
}

// level / 255 for the levels 0..255, rounded as the division rounds, without the divider (several times the cost of
// the grade's other steps together): the product with 1 / 255 misses the rounded quotient for about half of the
// levels, and one fused step on the exact remainder puts it right for every one of them.
BRIVANA_INLINE __m512 ByteToUnit(__m512 level) {
  const __m512 inverse = _mm512_set1_ps(1.0f / 255.0f);
  const __m512 q = _mm512_mul_ps(level, inverse);
  const __m512 remainder = _mm512_fnmadd_ps(q, _mm512_set1_ps(255.0f), level);
  return _mm512_fmadd_ps(remainder, inverse, q);
}

template <int kLook>
BRIVANA_INLINE void GradeBytes16(float amount, char* p, const PixelLayout& at) {
  const __m512i pixels = _mm512_loadu_si512(p);
  const auto read = [&](int position) {
    const __m512i level =
        _mm512_and_si512(_mm512_srl_epi32(pixels, _mm_cvtsi32_si128(8 * position)), _mm512_set1_epi32(0xFF));
    return F16{ByteToUnit(_mm512_cvtepi32_ps(level))};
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

// Sixteen pixels of four 16-bit channels in two registers, each pixel two 32-bit words: channels 0 and 1 in the
// first, 2 and 3 in the second. Two permutes gather the first words of all sixteen pixels into one register and the
// second words into another, where each channel is a shift or a mask away; two more put them back.
template <int kLook>
BRIVANA_INLINE void GradeShorts16(float amount, char* p, const PixelLayout& at) {
  const __m512i low = _mm512_loadu_si512(p), high = _mm512_loadu_si512(p + 64);  // eight pixels each
  const __m512i firstWords = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i secondWords = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  __m512i first = _mm512_permutex2var_epi32(low, firstWords, high);
  __m512i second = _mm512_permutex2var_epi32(low, secondWords, high);
  const auto read = [&](int position) {
    const __m512i level =
        _mm512_and_si512(_mm512_srl_epi32(position < 2 ? first : second, _mm_cvtsi32_si128(16 * (position % 2))),
                         _mm512_set1_epi32(0xFFFF));
    return F16{_mm512_mul_ps(_mm512_cvtepi32_ps(level), _mm512_set1_ps(1.0f / 32768.0f))};
  };
  F16 R = read(at.red), G = read(at.green), B = read(at.blue);
  Grade<F16>::Apply<kLook>(amount, R, G, B);
  for (const auto& [c, position] : {std::pair{R, at.red}, {G, at.green}, {B, at.blue}}) {
    const __m128i shift = _mm_cvtsi32_si128(16 * (position % 2));
    const __m512i level = _mm512_sll_epi32(_mm512_cvttps_epi32(Quantized(c, 32768.0f).v), shift);
    const __m512i cleared = _mm512_sll_epi32(_mm512_set1_epi32(0xFFFF), shift);
    if (position < 2) {
      first = _mm512_or_si512(_mm512_andnot_si512(cleared, first), level);
    } else {
      second = _mm512_or_si512(_mm512_andnot_si512(cleared, second), level);
    }
  }
  // Pixel i's words back to places 2i and 2i + 1.
  const __m512i lowPixels = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i highPixels = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  _mm512_storeu_si512(p, _mm512_permutex2var_epi32(first, lowPixels, second));
  _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi32(first, highPixels, second));
}

template <int kLook>
BRIVANA_INLINE void GradeFloats16(float amount, char* p, const PixelLayout& at, float passLimit) {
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

// The blocks of sixteen of one channel type, built for it so that the block's grade sits inside the loop. The layout
// is a copy: the pixels written through p might alias a referenced one, and its positions would be read anew for
// every block.
template <int kLook, ChannelType kType>
void GradeBlocks(float amount, char* p, int n, const PixelLayout at, float passLimit) {
  constexpr int kSize = kType == ChannelType::kByte ? 4 : kType == ChannelType::kShort ? 8 : 16;
  const auto block = [&](char* q) __attribute__((always_inline)) {
    if constexpr (kType == ChannelType::kByte) {
      GradeBytes16<kLook>(amount, q, at);
    } else if constexpr (kType == ChannelType::kShort) {
      GradeShorts16<kLook>(amount, q, at);
    } else {
      GradeFloats16<kLook>(amount, q, at, passLimit);
    }
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) block(p + static_cast<int64_t>(i) * kSize);
  if (i < n) {
    // The last pixels through a block of sixteen, so that they grade as any other.
    char tail[16 * kSize] = {};
    std::memcpy(tail, p + static_cast<int64_t>(i) * kSize, static_cast<size_t>(n - i) * kSize);
    block(tail);
    std::memcpy(p + static_cast<int64_t>(i) * kSize, tail, static_cast<size_t>(n - i) * kSize);
  }
}

template <int kLook>
void GradePixels(float amount, char* p, int n, const PixelLayout& at, float passLimit) {
  if (at.type == ChannelType::kByte) {
    GradeBlocks<kLook, ChannelType::kByte>(amount, p, n, at, passLimit);
  } else if (at.type == ChannelType::kShort) {
    GradeBlocks<kLook, ChannelType::kShort>(amount, p, n, at, passLimit);
  } else {
    GradeBlocks<kLook, ChannelType::kFloat>(amount, p, n, at, passLimit);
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
#ifdef BRIVANA_SSE2
      return true;
#else
      return false;
#endif
    case FilterLanes::kEight: {
#ifdef BRIVANA_WIDE_LANES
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
#ifdef BRIVANA_WIDE_LANES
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
#ifdef BRIVANA_WIDE_LANES
  if (lanes == FilterLanes::kSixteen && HasFilterLanes(FilterLanes::kSixteen)) {
    return avx512::GradeRow(look, amount, r, g, b, n);
  }
  if (lanes != FilterLanes::kOne && lanes != FilterLanes::kFour && HasFilterLanes(FilterLanes::kEight)) {
    return avx2::GradeRow(look, amount, r, g, b, n);
  }
#endif
#ifdef BRIVANA_SSE2
  if (lanes != FilterLanes::kOne) return sse2::GradeRow(look, amount, r, g, b, n);
#endif
  for (int i = 0; i < n; ++i) applyFilter(look, amount, r[i], g[i], b[i]);
}

bool applyFilterPixels(int look, float amount, void* pixels, int n, PixelLayout layout, float passLimit) {
#ifdef BRIVANA_WIDE_LANES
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
