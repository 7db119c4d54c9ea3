// The self-test's own CPU references against the retouch's shrink and enlarge: the GPU is trusted only when it
// matches the arithmetic the CPU path runs, so the two must give the same bits, on sizes that do not divide evenly
// and on growing as well as shrinking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"
#include "plugin/retouch/Scale.h"

namespace brivana {
namespace {

TEST(GpuReference, ShrinkAndEnlargeAreTheRetouchsBitForBit) {
  struct Sizes {
    int w, h, sw, sh;
  };
  for (const Sizes s : {Sizes{203, 197, 50, 49}, Sizes{203, 197, 61, 59}, Sizes{37, 1001, 9, 250}, Sizes{5, 3, 17, 7},
                        Sizes{1, 1, 1, 1}, Sizes{999, 5, 7, 5}, Sizes{64, 64, 1, 1}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " <-> " + std::to_string(s.sw) + "x" +
                 std::to_string(s.sh));
    const std::vector<float> full = gputest::RandomPlane(static_cast<size_t>(s.w) * s.h, 5u, -0.5f, 1.5f);
    const std::vector<float> small = gputest::RandomPlane(static_cast<size_t>(s.sw) * s.sh, 6u, -0.5f, 1.5f);
    EXPECT_TRUE(ShrinkRef(full, s.w, s.h, s.sw, s.sh) == shrink(ViewOf(full, s.w, s.h), s.sw, s.sh));
    EXPECT_TRUE(EnlargeRef(small, s.sw, s.sh, s.w, s.h) == enlarge(ViewOf(small, s.sw, s.sh), s.w, s.h));
  }
}

}  // namespace
}  // namespace brivana
