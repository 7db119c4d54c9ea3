// The ten colour filter looks of the Filter control, as one per-pixel grade.
#pragma once

namespace brivana {

// Grades one pixel in place (linear scale, 1 = full white; values outside 0..1 accepted) with look 1..10
// (Warm, Cool, Cinematic, Vintage, Black & White, Soft Matte, Vivid, Moody, Golden Hour, Clean), mixed with the
// input by amount and floored at 0. Look 0, a look outside 1..10 or amount <= 0 leave the pixel untouched.
void applyFilter(int look, float amount, float& r, float& g, float& b);

// applyFilter on n pixels held as three channel rows, several pixels at once. The result equals applyFilter's bit
// for bit, except in the looks with powers (Moody and Clean), whose powers come from a polynomial and a table
// instead of std::pow: their result is within 4e-6 x max(1, |result|, amount) of applyFilter's, far inside the half
// level of an 8-bit frame.
// It grades sixteen pixels at a time where the processor has AVX-512, eight where it has AVX2, else four (SSE2); all
// give the same result.
void applyFilterRow(int look, float amount, float* r, float* g, float* b, int n);

// Pixels graded at a time: one (applyFilter itself), four (SSE2), eight (AVX2) or sixteen (AVX-512).
enum class FilterLanes { kOne, kFour, kEight, kSixteen };

// Whether this build and processor can grade with that many lanes.
bool HasFilterLanes(FilterLanes lanes);

// applyFilterRow with at most that many lanes (fewer where the processor lacks them), for tests and benchmarks.
void applyFilterRow(int look, float amount, float* r, float* g, float* b, int n, FilterLanes lanes);

}  // namespace brivana
