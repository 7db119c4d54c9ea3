#include "plugin/retouch/Scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "retouch/PlaneRefs.h"

namespace brivana {
namespace {

using test::MaxAbsDiff;
using test::Plane;
using test::RandomPlane;

struct Resize {
  int w, h, dw, dh;
};

// Down by whole and uneven factors, to 1 x 1, across single rows and columns, and up (where shrink repeats pixels).
const Resize kResizes[] = {{1, 1, 1, 1},      {1, 1, 5, 3},  {4, 4, 1, 1},      {8, 8, 2, 2},
                           {7, 5, 3, 2},      {13, 1, 4, 1}, {1, 13, 1, 4},     {100, 80, 25, 20},
                           {101, 79, 23, 31}, {3, 4, 7, 9},  {480, 300, 61, 59}};

TEST(ShrinkTest, MatchesDirectBlockAverage) {
  for (const Resize r : kResizes) {
    const Plane src = RandomPlane(r.w, r.h, r.w * 7 + r.h);
    SCOPED_TRACE(testing::Message() << r.w << " x " << r.h << " -> " << r.dw << " x " << r.dh);
    const Plane out = shrink(ViewOf(src, r.w, r.h), r.dw, r.dh);
    ASSERT_EQ(out.size(), static_cast<size_t>(r.dw) * r.dh);
    EXPECT_LE(MaxAbsDiff(out, test::RefShrink(src, r.w, r.h, r.dw, r.dh)), 2e-6f);
  }
}

// Blocks holding only zeros are written as +0 without being summed: the bits must be those of summing every block
// row by row, left to right, from +0 (RefShrink in float), wherever the values lie, with zeros of both signs around
// them and a value that is not a number among them, and when shrink grows a side.
TEST(ShrinkTest, ZerosAroundValuesGiveTheBitsOfTheFullSums) {
  struct Case {
    const char* what;
    int w, h, dw, dh;
    int x0, y0, pw, ph;  // the patch of values other than zero
  };
  const Case cases[] = {
      {"patch in the middle", 131, 90, 33, 22, 50, 40, 20, 12},
      {"patch at the top left corner", 131, 90, 33, 22, 0, 0, 9, 5},
      {"patch at the bottom right corner", 131, 90, 30, 25, 120, 80, 11, 10},
      {"single pixel on a block edge", 64, 64, 16, 16, 12, 8, 1, 1},
      {"patch of a plane grown in width", 20, 40, 50, 10, 5, 20, 3, 4},
      {"plane of zeros", 70, 66, 17, 16, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool nan : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (nan ? " holding a NaN" : ""));
      Plane src = test::PatchPlane(c.w, c.h, c.x0, c.y0, c.pw, c.ph, c.w + c.x0);
      if (nan && c.pw > 0) src[static_cast<size_t>(c.y0 + c.ph - 1) * c.w + c.x0 + c.pw - 1] = NAN;
      const Plane expected = test::RefShrink<float>(src, c.w, c.h, c.dw, c.dh);
      // A spare plane of the output's size holding other values, for shrink to take: no value may be left from it.
      std::vector<float> stale(static_cast<size_t>(c.dw) * c.dh, 7.0f);
      givePlane(stale);
      const Plane out = shrink(ViewOf(src, c.w, c.h), c.dw, c.dh);
      ASSERT_EQ(out.size(), expected.size());
      EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)));
    }
  }
}

TEST(ShrinkTest, SameSizeCopiesAndCheckerboardAveragesToHalf) {
  const Plane src = RandomPlane(9, 7, 4);
  EXPECT_EQ(shrink(ViewOf(src, 9, 7), 9, 7), src);
  auto board = [](int n) {
    Plane p(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) p[static_cast<size_t>(y) * n + x] = static_cast<float>((x + y) % 2);
    return p;
  };
  EXPECT_EQ(shrink(ViewOf(board(4), 4, 4), 1, 1), Plane{0.5f});
  EXPECT_EQ(shrink(ViewOf(board(8), 8, 8), 2, 2), Plane(4, 0.5f));
  // Growing repeats pixels: each output takes the single source pixel int(x * w / dw).
  EXPECT_EQ(shrink(ViewOf(Plane{1, 2}, 2, 1), 4, 1), (Plane{1, 1, 2, 2}));
}

TEST(EnlargeTest, MatchesDirectBilinearSample) {
  for (const Resize r : kResizes) {
    // Each resize backwards: up-scaling mostly, and down-scaling where it samples.
    const Plane src = RandomPlane(r.dw, r.dh, r.dw * 5 + r.dh);
    SCOPED_TRACE(testing::Message() << r.dw << " x " << r.dh << " -> " << r.w << " x " << r.h);
    const Plane out = enlarge(ViewOf(src, r.dw, r.dh), r.w, r.h);
    ASSERT_EQ(out.size(), static_cast<size_t>(r.w) * r.h);
    // The sample positions are float products: about 1e-7 of the source width off the exact ones.
    EXPECT_LE(MaxAbsDiff(out, test::RefEnlarge(src, r.dw, r.dh, r.w, r.h)), 1e-5f);
  }
}

TEST(EnlargeTest, OnePixelFillsAndSameSizeCopies) {
  for (const auto& size : {std::pair<int, int>{1, 1}, {5, 3}, {64, 1}, {17, 40}})
    EXPECT_EQ(enlarge(ViewOf(Plane{0.625f}, 1, 1), size.first, size.second),
              Plane(static_cast<size_t>(size.first) * size.second, 0.625f));
  const Plane src = RandomPlane(11, 6, 8);
  EXPECT_EQ(enlarge(ViewOf(src, 11, 6), 11, 6), src);
}

TEST(EnlargeTest, ReproducesALinearRampInside) {
  // Bilinear interpolation is exact on linear functions: output pixel centres map to (x + 0.5) * sw / w - 0.5.
  const int sw = 10, sh = 8, w = 37, h = 29;
  Plane ramp(static_cast<size_t>(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) ramp[static_cast<size_t>(y) * sw + x] = 0.1f * x - 0.05f * y;
  const Plane out = enlarge(ViewOf(ramp, sw, sh), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = std::min(std::max((x + 0.5) * sw / w - 0.5, 0.0), sw - 1.0);
      const double fy = std::min(std::max((y + 0.5) * sh / h - 0.5, 0.0), sh - 1.0);
      ASSERT_NEAR(out[static_cast<size_t>(y) * w + x], 0.1 * fx - 0.05 * fy, 1e-5) << x << "," << y;
    }
}

TEST(EnlargeTest, IntoAnyPlaneEqualsEnlarge) {
  const Plane src = RandomPlane(9, 7, 12);
  const Plane expected = enlarge(ViewOf(src, 9, 7), 40, 31);
  Plane bigger(5000, 3.0f), smaller(3, 3.0f), same = src;
  enlargeInto(ViewOf(src, 9, 7), 40, 31, bigger);
  enlargeInto(ViewOf(src, 9, 7), 40, 31, smaller);
  enlargeInto(ViewOf(same, 9, 7), 40, 31, same);
  EXPECT_EQ(bigger, expected);
  EXPECT_EQ(smaller, expected);
  EXPECT_EQ(same, expected);
}

// The one-pass enlargement of a quarter-size normalised blur gives the bits of enlarge followed by the division by
// the floored enlarged mask, where the mask is 0, tiny, negative or not a number too.
TEST(EnlargeTest, NormalisedIntoIsEnlargeThenDivide) {
  for (const Resize r : {Resize{9, 7, 40, 31}, Resize{16, 16, 64, 66}, Resize{1, 1, 5, 3}, Resize{25, 20, 101, 83}}) {
    SCOPED_TRACE(::testing::Message() << r.w << " x " << r.h << " -> " << r.dw << " x " << r.dh);
    Plane mask = RandomPlane(r.w, r.h, 3);
    for (size_t k = 0; k < mask.size(); k += 5) mask[k] = 0.0f;
    if (mask.size() > 8) {
      mask[1] = 1e-7f;
      mask[2] = -0.25f;
      mask[3] = NAN;
    }
    const Plane p0 = RandomPlane(r.w, r.h, 4), p1 = RandomPlane(r.w, r.h, 5, -0.5f, 0.5f);
    Plane d0(static_cast<size_t>(r.dw) * r.dh, 7.0f), d1 = d0;
    const float* planes[] = {p0.data(), p1.data()};
    float* dsts[] = {d0.data(), d1.data()};
    enlargeNormalisedInto(mask.data(), planes, dsts, 2, r.w, r.h, r.dw, r.dh);
    const Plane m = enlarge(ViewOf(mask, r.w, r.h), r.dw, r.dh);
    const Plane* got[] = {&d0, &d1};
    for (int j = 0; j < 2; ++j) {
      Plane expected = enlarge(ViewOf(j == 0 ? p0 : p1, r.w, r.h), r.dw, r.dh);
      for (size_t k = 0; k < expected.size(); ++k) expected[k] *= 1.0f / std::max(1e-4f, m[k]);
      EXPECT_EQ(std::memcmp(got[j]->data(), expected.data(), expected.size() * sizeof(float)), 0) << "plane " << j;
    }
  }
}

TEST(ScaleTest, EmptySourceGivesZeroPlane) {
  EXPECT_EQ(shrink(ViewOf(Plane{}, 0, 0), 3, 2), Plane(6, 0.0f));
  EXPECT_EQ(enlarge(ViewOf(Plane{}, 0, 5), 3, 2), Plane(6, 0.0f));
  Plane kept(6, 2.0f);
  enlargeInto(ViewOf(Plane{}, 0, 0), 3, 2, kept);
  EXPECT_EQ(kept, Plane(6, 0.0f));
}

}  // namespace
}  // namespace brivana
