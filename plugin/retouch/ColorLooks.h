// The ten colour filter looks of the Filter control, as one per-pixel grade.
#pragma once

namespace brivana {

// Grades one pixel in place (linear scale, 1 = full white; values outside 0..1 accepted) with look 1..10
// (Warm, Cool, Cinematic, Vintage, Black & White, Soft Matte, Vivid, Moody, Golden Hour, Clean), mixed with the
// input by amount and floored at 0. Look 0, a look outside 1..10 or amount <= 0 leave the pixel untouched.
void applyFilter(int look, float amount, float& r, float& g, float& b);

}  // namespace brivana
