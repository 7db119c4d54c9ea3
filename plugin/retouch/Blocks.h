// Elementwise passes over planes, spread over the worker pool in whole blocks.
#pragma once

#include <algorithm>
#include <cstdint>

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

}  // namespace brivana
