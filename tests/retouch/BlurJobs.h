// Blur jobs as the tests write them: whole planes, with the destination sized to the source first, as a caller's
// destination plane is.
#pragma once

#include <vector>

#include "plugin/retouch/Blur.h"

namespace brivana::test {

inline BlurJob Job(const std::vector<float>& src, std::vector<float>& dst, int w, int h, float sigma) {
  dst.resize(src.size());
  return {ViewOf(src, w, h), ViewOf(dst, w, h), sigma};
}

}  // namespace brivana::test
