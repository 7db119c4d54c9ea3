// The ten colour filter looks of the Filter control, as one per-pixel grade.
#pragma once

namespace brivana {

// Grades one pixel in place (linear scale, 1 = full white; values outside 0..1 accepted) with look 1..10
// (Warm, Cool, Cinematic, Vintage, Black & White, Soft Matte, Vivid, Moody, Golden Hour, Clean), mixed with the
// input by amount and floored at 0. Look 0, a look outside 1..10 or amount <= 0 leave the pixel untouched.
void applyFilter(int look, float amount, float& r, float& g, float& b);

// applyFilter on n pixels held as three channel rows, several pixels at once. The result equals applyFilter's bit
// for bit, except in the looks with powers (Moody and Clean), whose powers come from quadratics per piece and a table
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

// A row of host frame pixels: four channels of one type each, red, green and blue at positions 0..3 of the pixel;
// the fourth channel is never touched.
enum class ChannelType { kByte, kShort, kFloat };
struct PixelLayout {
  ChannelType type = ChannelType::kByte;
  int red = 1, green = 2, blue = 3;
};

// Grades n pixels of such a row in place, as applyFilterRow grades the same channel values, reading and writing
// them as host frames hold them: bytes as level / 255, rounded and clamped to 0..255 again; shorts as level / 32768,
// rounded and clamped to 0..32768; floats as they are, where a pixel with a channel that is NaN, infinite or beyond
// +-passLimit is left as it was. Reading, grading and writing sixteen pixels at a time in registers, it needs
// AVX-512: without it nothing is changed and false comes back, and the caller converts and grades rows itself.
bool applyFilterPixels(int look, float amount, void* pixels, int n, PixelLayout layout, float passLimit);

}  // namespace brivana
