// Our PRelu kernel's arithmetic against the operator's definition, value by value and bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "plugin/faces/PReluKernel.h"

namespace brivana {
namespace {

// The definition, with the slope index of every x index worked out from the full index of x.
std::vector<float> Reference(const std::vector<float>& x, const std::vector<int64_t>& xShape,
                             const std::vector<float>& slope, const std::vector<int64_t>& slopeShape) {
  std::vector<float> y(x.size());
  const size_t lead = xShape.size() - slopeShape.size();
  for (size_t i = 0; i < x.size(); ++i) {
    size_t rest = i, k = 0, kStride = 1;
    for (size_t d = xShape.size(); d-- > 0;) {
      const size_t at = rest % static_cast<size_t>(xShape[d]);
      rest /= static_cast<size_t>(xShape[d]);
      if (d >= lead) {
        const size_t sd = static_cast<size_t>(slopeShape[d - lead]);
        k += (sd == 1 ? 0 : at) * kStride;
        kStride *= sd;
      }
    }
    y[i] = x[i] >= 0 ? x[i] : x[i] * slope[k];
  }
  return y;
}

// Values that tell the comparison's edges apart (signed zeros, NaN, infinities, subnormals), then a ramp.
std::vector<float> Values(size_t n) {
  const float edges[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(),
                         -1e-30f,
                         3.5f,
                         -2.25f};
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i < std::size(edges) ? edges[i] : std::sin(static_cast<float>(i) * 0.7f) * 5.0f;
  return v;
}

size_t Count(const std::vector<int64_t>& shape) {
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d);
  return n;
}

TEST(PReluKernel, EveryBroadcastGivesTheDefinitionsBits) {
  struct Case {
    const char* name;
    std::vector<int64_t> x, slope;
  };
  const Case cases[] = {
      {"channel slope, as the landmark model has", {1, 8, 5, 7}, {1, 8, 1, 1}},
      {"channel slope without its leading 1", {2, 3, 4, 5}, {3, 1, 1}},
      {"one slope, no dimensions", {3, 11}, {}},
      {"one slope of one value", {2, 3, 13}, {1}},
      {"slope along the last dimension", {2, 3, 6}, {6}},
      {"slope as large as x", {2, 3, 5}, {2, 3, 5}},
      {"slope along two dimensions apart", {2, 3, 4, 5}, {3, 1, 5}},
      {"slope along the first dimension only", {4, 3, 2}, {4, 1, 1}},
      {"x empty", {2, 0, 3}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = Values(Count(c.x));
    std::vector<float> slope = Values(Count(c.slope) + 10);
    slope.erase(slope.begin(), slope.begin() + 10);  // finite slopes of both signs
    for (size_t i = 0; i < slope.size(); i += 2) slope[i] = -slope[i] - 0.5f;
    std::vector<float> y(x.size(), 99.0f);
    ASSERT_TRUE(PRelu(x.data(), c.x.data(), c.x.size(), slope.data(), c.slope.data(), c.slope.size(), y.data()));
    const std::vector<float> want = Reference(x, c.x, slope, c.slope);
    for (size_t i = 0; i < y.size(); ++i) {
      uint32_t got, expected;
      std::memcpy(&got, &y[i], 4);
      std::memcpy(&expected, &want[i], 4);
      ASSERT_EQ(got, expected) << "value " << i << " (x " << x[i] << ")";
    }
  }
}

TEST(PReluKernel, NegativeZeroStaysAndASlopeOfEitherSignScalesOnlyNegatives) {
  const int64_t shape[] = {1, 2, 1, 4};
  const int64_t slopeShape[] = {1, 2, 1, 1};
  const float x[] = {-0.0f, 0.0f, -2.0f, 3.0f, -0.0f, 0.0f, -2.0f, 3.0f};
  const float slope[] = {0.25f, -0.5f};
  float y[8];
  ASSERT_TRUE(PRelu(x, shape, 4, slope, slopeShape, 4, y));
  // -0 is not below 0: it is kept, even where the slope's sign would turn a product positive.
  EXPECT_TRUE(std::signbit(y[0]));
  EXPECT_TRUE(std::signbit(y[4]));
  EXPECT_EQ(y[2], -0.5f);
  EXPECT_EQ(y[3], 3.0f);
  EXPECT_EQ(y[6], 1.0f);
  EXPECT_EQ(y[7], 3.0f);
}

TEST(PReluKernel, SlopesThatDoNotBroadcastAreRefusedAndLeaveTheOutput) {
  struct Case {
    const char* name;
    std::vector<int64_t> x, slope;
  };
  const Case cases[] = {
      {"a dimension neither 1 nor x's", {1, 8, 4, 4}, {1, 3, 1, 1}},
      {"more dimensions than x", {8, 4}, {1, 8, 4}},
      {"a negative dimension", {2, -1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x(64, -1.0f), slope(64, 0.5f);
    std::vector<float> y(64, 7.0f);
    EXPECT_FALSE(PRelu(x.data(), c.x.data(), c.x.size(), slope.data(), c.slope.data(), c.slope.size(), y.data()));
    EXPECT_EQ(y, std::vector<float>(64, 7.0f));
  }
}

}  // namespace
}  // namespace brivana
