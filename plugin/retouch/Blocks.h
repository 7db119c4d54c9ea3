// Elementwise passes over planes, spread over the worker pool in whole blocks, and the choice such a pass makes
// between a pixel's moved and kept value without a branch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plugin/services/Parallel.h"

namespace brivana {

// An elementwise loop over n values, in the blocks of kIndexBlock and at most kMaxChunks chunks that ParallelFor
// uses, with each block handed whole to f(begin, end): with the planes' pointers held in f, the compiler can
// vectorise the loop inside, which a call per value keeps it from.
template <class F>
void ParallelBlocks(int n, F f) {
  const int blocks = static_cast<int>((static_cast<int64_t>(n) + kIndexBlock - 1) / kIndexBlock);
  ParallelRows(blocks, [&](int b) {
    f(b * kIndexBlock, static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(b + 1) * kIndexBlock)));
  });
}

// moved where the weight is greater than 0, else kept. The same as (weight > 0 ? moved : kept), NaN weights
// included, but in integer operations: a float comparison in a loop keeps the compiler from vectorising it.
inline float IfWeighted(float weight, float moved, float kept) {
  uint32_t w, m, k;
  std::memcpy(&w, &weight, sizeof w);
  std::memcpy(&m, &moved, sizeof m);
  std::memcpy(&k, &kept, sizeof k);
  // Positive non-zero floats up to +infinity have the bit patterns 1 .. 0x7f800000.
  const uint32_t positive = w - 1u < 0x7f800000u ? ~0u : 0u;
  const uint32_t out = (m & positive) | (k & ~positive);
  float f;
  std::memcpy(&f, &out, sizeof f);
  return f;
}

}  // namespace brivana
