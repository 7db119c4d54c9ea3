// Spare buffers of face finding: reused rather than reallocated, and bounded.
#include <gtest/gtest.h>

#include "plugin/faces/SparePool.h"

namespace brivana {
namespace {

TEST(SparePool, GivesBackTheSmallestFittingBufferAndKeepsOnlyWhatItMay) {
  SparePool<float> pool(2, 1000);
  std::vector<float> a = pool.Take(100), b = pool.Take(500);
  ASSERT_GE(a.size(), 100u);
  ASSERT_GE(b.size(), 500u);
  const float* pa = a.data();
  const float* pb = b.data();
  a[99] = 7;
  pool.Give(std::move(b));
  pool.Give(std::move(a));
  EXPECT_EQ(pool.Held(), 2u);
  // A request of 50 takes the 100-value buffer as it was left; one of 400 the 500-value one; one of 600 a new one.
  std::vector<float> small = pool.Take(50);
  EXPECT_EQ(small.data(), pa);
  EXPECT_EQ(small[99], 7);
  std::vector<float> fits = pool.Take(400);
  EXPECT_EQ(fits.data(), pb);
  std::vector<float> fresh = pool.Take(600);
  EXPECT_GE(fresh.size(), 600u);
  EXPECT_EQ(pool.Held(), 0u);
  // Three given back: two are kept. Buffers above the largest size are never kept.
  pool.Give(std::move(small));
  pool.Give(std::move(fits));
  pool.Give(std::move(fresh));
  EXPECT_EQ(pool.Held(), 2u);
  SparePool<float> bounded(4, 1000);
  bounded.Give(std::vector<float>(1001));
  EXPECT_EQ(bounded.Held(), 0u);
  {
    Spare<float> scoped(bounded, 10);
    scoped.data()[0] = 1;
    EXPECT_EQ(bounded.Held(), 0u);
  }
  EXPECT_EQ(bounded.Held(), 1u);  // back at the end of its scope
}

}  // namespace
}  // namespace brivana
