#include "plugin/retouch/Blur.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "plugin/retouch/Scale.h"
#include "retouch/BlurJobs.h"
#include "retouch/PlaneRefs.h"

namespace brivana {
namespace {

using test::Job;
using test::MaxAbsDiff;
using test::Plane;
using test::RandomPlane;

struct Size {
  int w, h;
};

// Includes 1 x 1, single rows and columns, odd sizes and sizes smaller than the larger kernels.
const Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {5, 5}, {17, 9}, {31, 64}, {64, 31}, {70, 66}};

TEST(BoxTest, MatchesDirectAverageForEveryRadius) {
  for (const Size s : kSizes) {
    const Plane src = RandomPlane(s.w, s.h, s.w * 100 + s.h);
    for (int r : {1, 2, 4, 9, 40}) {  // 40 exceeds every side here
      Plane h, v;
      boxH(ViewOf(src, s.w, s.h), h, r);
      boxV(ViewOf(src, s.w, s.h), v, r);
      SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << " r " << r);
      EXPECT_LE(MaxAbsDiff(h, test::RefBox(src, s.w, s.h, r, true)), 2e-5f);
      EXPECT_LE(MaxAbsDiff(v, test::RefBox(src, s.w, s.h, r, false)), 2e-5f);
    }
  }
}

TEST(BoxTest, ConstantPlaneStaysConstantWithRadiusBeyondThePlane) {
  const Plane src(7 * 5, 0.37f);
  Plane h, v;
  boxH(ViewOf(src, 7, 5), h, 50);
  boxV(ViewOf(src, 7, 5), v, 50);
  for (size_t i = 0; i < src.size(); ++i) {
    EXPECT_NEAR(h[i], 0.37f, 1e-5f);
    EXPECT_NEAR(v[i], 0.37f, 1e-5f);
  }
}

// Sizes no caller should pass (a wild control value scaled by the face width) are held to the widest blur and box:
// the result is that of the bound, finite, and comes back at once instead of overflowing or running for seconds.
TEST(BoxTest, WildSigmasAndRadiiGiveTheBlurAtTheBound) {
  for (const Size s : {Size{17, 9}, Size{70, 66}}) {
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    const Plane src = RandomPlane(s.w, s.h, 41), mask = RandomPlane(s.w, s.h, 42);
    Plane boundH, boundV, boundSet, boundMany;
    boxH(ViewOf(src, s.w, s.h), boundH, 16384);
    boxV(ViewOf(src, s.w, s.h), boundV, 16384);
    blurSet({Job(src, boundSet, s.w, s.h, 4096.0f)});
    blurMany({Job(src, boundMany, s.w, s.h, 4096.0f)});
    const MaskedBlurs boundNorm = maskedBlurs({ViewOf(src, s.w, s.h)}, ViewOf(mask, s.w, s.h), {4096.0f});
    for (const int r : {1 << 20, 1 << 30, INT_MAX}) {
      Plane h, v;
      boxH(ViewOf(src, s.w, s.h), h, r);
      boxV(ViewOf(src, s.w, s.h), v, r);
      EXPECT_EQ(h, boundH) << "r " << r;
      EXPECT_EQ(v, boundV) << "r " << r;
    }
    for (const float sigma : {1e5f, 2147483648.0f, 1e30f, FLT_MAX, INFINITY}) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma);
      Plane set, many;
      blurSet({Job(src, set, s.w, s.h, sigma)});
      blurMany({Job(src, many, s.w, s.h, sigma)});
      EXPECT_EQ(set, boundSet);
      EXPECT_EQ(many, boundMany);
      EXPECT_EQ(maskedBlurs({ViewOf(src, s.w, s.h)}, ViewOf(mask, s.w, s.h), {sigma}).At(0, 0), boundNorm.At(0, 0));
      for (float v : many) ASSERT_TRUE(std::isfinite(v));
    }
    // A NaN sigma blurs nothing.
    Plane nan;
    blurMany({Job(src, nan, s.w, s.h, NAN)});
    EXPECT_EQ(nan, src);
  }
}

// The box widths for each sigma, checked through the blur itself: blurSet must equal these three box passes.
TEST(BlurSetTest, UsesTheThreeBoxWidthsOfEachSigma) {
  struct Case {
    float sigma;
    std::vector<int> widths;
  };
  const Case cases[] = {{0.5f, {1, 1, 1}}, {0.57f, {1, 1, 1}}, {0.6f, {1, 1, 3}}, {1, {1, 1, 3}},
                        {2, {3, 3, 5}},    {3, {5, 5, 7}},     {8, {15, 15, 17}}, {12, {23, 23, 25}}};
  for (const Size s : kSizes) {
    const Plane src = RandomPlane(s.w, s.h, 7 + s.w * s.h);
    for (const Case& c : cases) {
      Plane dst;
      blurSet({Job(src, dst, s.w, s.h, c.sigma)});
      SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << " sigma " << c.sigma);
      EXPECT_LE(MaxAbsDiff(dst, test::RefBoxes(src, s.w, s.h, c.widths)), 5e-5f);
    }
  }
}

// The CPU blur runs all horizontal passes first and then all vertical ones (they commute): its bits are those of
// boxH for each width in turn, then boxV for each width in turn, on every size (row groups and column strips with
// tails, boxes wider than the plane).
TEST(BlurSetTest, IsTheHorizontalBoxesThenTheVerticalOnes) {
  const Size sizes[] = {{1, 1}, {9, 1}, {1, 9}, {17, 9}, {70, 66}, {33, 130}, {131, 7}};
  const std::pair<float, std::vector<int>> cases[] = {{1, {1}}, {2, {1, 1, 2}}, {8, {7, 7, 8}}, {12, {11, 11, 12}}};
  for (const Size s : sizes) {
    const Plane src = RandomPlane(s.w, s.h, 40 + s.w * s.h, -1.0f, 1.0f);
    for (const auto& c : cases) {
      Plane expected = src, tmp;
      for (int r : c.second) {
        boxH(ViewOf(expected, s.w, s.h), tmp, r);
        expected.swap(tmp);
      }
      for (int r : c.second) {
        boxV(ViewOf(expected, s.w, s.h), tmp, r);
        expected.swap(tmp);
      }
      Plane dst;
      blurSet({Job(src, dst, s.w, s.h, c.first)});
      EXPECT_TRUE(dst == expected) << s.w << " x " << s.h << " sigma " << c.first;
    }
  }
}

// Planes that are zero around a patch (masks, masked products) are walked only from the reach of the patch on, and
// past it only until the running sums have gone constant: the bits must still be those of the whole walk, wherever
// the patch lies, whatever the signs of the zeros, with a value that is not a number inside the patch, and with two
// values whose sum overflows (the sums past the patch are then infinite or not a number, and never constant).
TEST(BlurSetTest, ZeroMarginsGiveTheBitsOfTheWholeWalk) {
  struct Case {
    const char* what;
    int w, h;
    int x0, y0, pw, ph;  // the patch of values other than zero
  };
  const Case cases[] = {
      {"patch in the middle", 131, 90, 50, 40, 20, 12},
      {"patch at the top left corner", 131, 90, 0, 0, 9, 5},
      {"patch at the bottom right corner", 131, 90, 120, 80, 11, 10},
      {"single pixel", 70, 66, 15, 14, 1, 1},
      {"single pixel whose reach at sigma 2 leaves one zero before it", 70, 66, 6, 6, 1, 1},
      {"patch in a strip narrower than a column group", 20, 200, 12, 150, 3, 2},
      {"plane of zeros", 70, 66, 0, 0, 0, 0},
  };
  // Sigmas with the radii of their box passes (as in IsTheHorizontalBoxesThenTheVerticalOnes).
  const std::pair<float, std::vector<int>> blurs[] = {{1, {1}}, {2, {1, 1, 2}}, {12, {11, 11, 12}}};
  enum Special { kNone, kNan, kOverflow };
  for (const Case& c : cases) {
    for (Special special : {kNone, kNan, kOverflow}) {
      for (const auto& [sigma, radii] : blurs) {
        SCOPED_TRACE(testing::Message() << c.what << (special == kNan ? " holding a NaN" : "")
                                        << (special == kOverflow ? " holding values whose sum overflows" : "")
                                        << ", sigma " << sigma);
        Plane src = test::PatchPlane(c.w, c.h, c.x0, c.y0, c.pw, c.ph, c.w + c.x0);
        const size_t corner = static_cast<size_t>(c.y0) * c.w + c.x0;
        if (special == kNan && c.pw > 0) src[corner] = NAN;
        // Side by side and one above the other, so that both the row sums and the column sums overflow.
        if (special == kOverflow && c.pw > 1 && c.ph > 1) {
          src[corner] = src[corner + 1] = FLT_MAX;
          src[corner + c.w] = FLT_MAX;
        }
        Plane expected = src, tmp;
        for (int r : radii) {
          boxH(ViewOf(expected, c.w, c.h), tmp, r);
          expected.swap(tmp);
        }
        for (int r : radii) {
          boxV(ViewOf(expected, c.w, c.h), tmp, r);
          expected.swap(tmp);
        }
        Plane dst(src.size(), 7.0f);  // no value may be left from before
        // Nor from the scratch plane the blur takes from the spare planes.
        std::vector<float> stale(src.size(), 7.0f);
        givePlane(stale);
        blurSet({Job(src, dst, c.w, c.h, sigma)});
        ASSERT_EQ(dst.size(), expected.size());
        EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), dst.size() * sizeof(float)));
      }
    }
  }
}

// Where a plane is zero is found once for the jobs reading it, and afresh once a job has written it: a plane
// holding one value, blurred, then overwritten with values everywhere, then blurred again.
TEST(BlurSetTest, APlaneWrittenBetweenTwoReadsIsReadAsItIsThen) {
  const int w = 60, h = 50;
  Plane a(static_cast<size_t>(w) * h, 0.0f);
  a[static_cast<size_t>(25) * w + 30] = 1.0f;
  const Plane dot = a, full = RandomPlane(w, h, 5);
  Plane first, second;
  blurSet({Job(a, first, w, h, 2), Job(full, a, w, h, 1), Job(a, second, w, h, 2)});
  Plane refFirst, refA, refSecond;
  blurSet({Job(dot, refFirst, w, h, 2)});
  blurSet({Job(full, refA, w, h, 1)});
  blurSet({Job(refA, refSecond, w, h, 2)});
  EXPECT_TRUE(first == refFirst);
  EXPECT_TRUE(second == refSecond);
}

TEST(BlurSetTest, SigmaBelowHalfCopiesAndInPlaceLeavesThePlane) {
  const Plane src = RandomPlane(13, 11, 3);
  for (float sigma : {0.0f, 0.3f, 0.4999f, -2.0f, NAN}) {
    Plane dst(5, 9.0f);
    Plane same = src;
    blurSet({Job(src, dst, 13, 11, sigma), Job(same, same, 13, 11, sigma)});
    EXPECT_EQ(dst, src) << sigma;
    EXPECT_EQ(same, src) << sigma;
  }
  // At 0.5 all three widths are 1: an unchanged copy through the box path.
  Plane dst;
  blurSet({Job(src, dst, 13, 11, 0.5f)});
  EXPECT_EQ(dst, src);
}

TEST(BlurSetTest, InPlaceAndChainedJobsSeeEarlierResults) {
  const int w = 23, h = 19;
  const Plane src = RandomPlane(w, h, 11);
  Plane inPlace = src, chained, twice;
  // The second job reads the first job's destination after the first job has written it.
  blurSet({Job(inPlace, inPlace, w, h, 2), Job(src, chained, w, h, 2), Job(chained, twice, w, h, 3)});
  const Plane once = test::RefBoxes(src, w, h, {3, 3, 5});
  EXPECT_LE(MaxAbsDiff(inPlace, once), 5e-5f);
  EXPECT_LE(MaxAbsDiff(chained, once), 5e-5f);
  EXPECT_LE(MaxAbsDiff(twice, test::RefBoxes(once, w, h, {5, 5, 7})), 5e-5f);
}

// The three boxes approximate a Gaussian: their spread is within a fifth of sigma below and a tenth above (the
// widths are odd integers), and from sigma 2 on, where every pass is a real box, a smooth image differs from a
// direct Gaussian convolution by at most 2 % of its range.
TEST(BlurSetTest, ApproximatesADirectGaussian) {
  for (float sigma : {1.0f, 1.7f, 2.0f, 3.0f, 5.5f, 8.0f, 12.0f}) {
    const int n = 2 * static_cast<int>(std::ceil(6 * sigma)) + 1, c = n / 2;
    Plane impulse(static_cast<size_t>(n) * n, 0.0f);
    impulse[static_cast<size_t>(c) * n + c] = 1;
    Plane dst;
    blurSet({Job(impulse, dst, n, n, sigma)});
    double mass = 0, var = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        mass += dst[static_cast<size_t>(y) * n + x];
        var += dst[static_cast<size_t>(y) * n + x] * static_cast<double>(x - c) * (x - c);
      }
    const double spread = std::sqrt(var / mass);
    EXPECT_NEAR(mass, 1.0, 1e-4) << sigma;
    EXPECT_GT(spread, 0.8 * sigma) << sigma;
    EXPECT_LT(spread, 1.1 * sigma) << sigma;

    if (sigma < 2) continue;
    // Random grey blobs about 2 sigma apart, blurred against the direct Gaussian.
    const int w = 97, h = 83, cw = std::max(2, static_cast<int>(w / (2 * sigma))),
              ch = std::max(2, static_cast<int>(h / (2 * sigma)));
    const Plane img = enlarge(ViewOf(RandomPlane(cw, ch, 5), cw, ch), w, h);
    Plane blurred;
    blurSet({Job(img, blurred, w, h, sigma)});
    EXPECT_LE(MaxAbsDiff(blurred, test::RefGauss(img, w, h, sigma)), 0.02f) << sigma;
  }
}

// blurMany does sigmas of 8 and more at a quarter of the size on planes of at least 64 x 64.
TEST(BlurManyTest, QuarterSizePathAndItsThresholds) {
  struct Case {
    int w, h;
    float sigma;
    bool quarter;
    std::vector<int> widths;  // at the size the blur runs at
  };
  const Case cases[] = {
      {64, 64, 8, true, {3, 3, 5}},    // 16 x 16 at sigma 2
      {100, 80, 12, true, {5, 5, 7}},  // 25 x 20 at sigma 3
      {64, 64, 7.99f, false, {15, 15, 17}},
      {63, 100, 8, false, {15, 15, 17}},  // too narrow for the quarter size
      {100, 63, 8, false, {15, 15, 17}},
      {63, 1000, 8, false, {15, 15, 17}},  // large enough for the GPU hand-off, which declines here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " sigma " << c.sigma);
    const Plane src = RandomPlane(c.w, c.h, c.w + c.h);
    Plane dst, same = src;
    blurMany({Job(src, dst, c.w, c.h, c.sigma), Job(same, same, c.w, c.h, c.sigma)});
    Plane ref;
    if (c.quarter) {
      const int sw = c.w / 4, sh = c.h / 4;
      ref =
          test::RefEnlarge(test::RefBoxes(test::RefShrink(src, c.w, c.h, sw, sh), sw, sh, c.widths), sw, sh, c.w, c.h);
    } else {
      ref = test::RefBoxes(src, c.w, c.h, c.widths);
    }
    EXPECT_LE(MaxAbsDiff(dst, ref), 5e-5f);
    EXPECT_EQ(dst, same);
  }
}

TEST(BlurManyTest, MixedBatchKeepsEveryJobApart) {
  const int w = 80, h = 72;
  const Plane a = RandomPlane(w, h, 1), b = RandomPlane(w, h, 2);
  Plane da, db, dc;
  blurMany({Job(a, da, w, h, 12), Job(b, db, w, h, 2), Job(a, dc, w, h, 0.2f)});
  Plane ra, rb;
  blurMany({Job(a, ra, w, h, 12)});
  blurMany({Job(b, rb, w, h, 2)});
  EXPECT_EQ(da, ra);
  EXPECT_EQ(db, rb);
  EXPECT_EQ(dc, a);
}

// A job on a rectangle of a larger plane (a window of a crop) gives the bits of the same job on a copy of the
// rectangle, writes nothing outside its destination rectangle, and a batch of several sizes gives what each job
// gives alone; for the quarter-size path too.
TEST(BlurManyTest, RectanglesOfLargerPlanesAndMixedSizes) {
  const int W = 90, H = 84, w = 64, h = 66;
  const Plane big = RandomPlane(W, H, 8), other = RandomPlane(33, 20, 9);
  const ConstPlaneView part = ViewOf(big, W, H).Sub(5, 7, w, h);
  const Plane copy = CopyOf(part);
  for (const float sigma : {3.0f, 12.0f}) {
    for (const bool many : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << (many ? " blurMany" : " blurSet"));
      const auto run = [&](const std::vector<BlurJob>& jobs) { many ? blurMany(jobs) : blurSet(jobs); };
      Plane expected, alone;
      run({Job(copy, expected, w, h, sigma)});
      run({Job(other, alone, 33, 20, sigma)});

      Plane target(static_cast<size_t>(W) * H, 7.0f);
      run({BlurJob{part, ViewOf(target, W, H).Sub(20, 11, w, h), sigma}});
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const bool inside = x >= 20 && x < 20 + w && y >= 11 && y < 11 + h;
          const float want = inside ? expected[static_cast<size_t>(y - 11) * w + (x - 20)] : 7.0f;
          ASSERT_EQ(target[static_cast<size_t>(y) * W + x], want) << x << ", " << y;
        }
      Plane first, mixed;
      run({Job(copy, first, w, h, sigma), Job(other, mixed, 33, 20, sigma)});
      EXPECT_EQ(first, expected);
      EXPECT_EQ(mixed, alone);
    }
  }
  // The masked blurs of rectangles are those of their copies.
  const Plane mask = RandomPlane(W, H, 10);
  const ConstPlaneView maskPart = ViewOf(mask, W, H).Sub(5, 7, w, h);
  const Plane maskCopy = CopyOf(maskPart);
  const MaskedBlurs fromParts = maskedBlurs({part}, maskPart, {2.0f, 12.0f});
  const MaskedBlurs fromCopies = maskedBlurs({ViewOf(copy, w, h)}, ViewOf(maskCopy, w, h), {2.0f, 12.0f});
  EXPECT_EQ(fromParts.At(0, 0), fromCopies.At(0, 0));
  EXPECT_EQ(fromParts.At(0, 1), fromCopies.At(0, 1));
}

TEST(MaskedBlursTest, MatchesBlurOfProductOverBlurOfMask) {
  for (const Size s : {Size{1, 1}, Size{9, 7}, Size{80, 72}}) {
    const int w = s.w, h = s.h;
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const Plane p0 = RandomPlane(w, h, 21), p1 = RandomPlane(w, h, 22, -0.5f, 0.5f);
    Plane mask(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mask[static_cast<size_t>(y) * w + x] = (x - 40) * (x - 40) + (y - 30) * (y - 30) < 600 ? 1.0f : 0.2f * (x % 3);
    const std::vector<float> sigmas = {0.3f, 2.0f, 12.0f};
    const MaskedBlurs res = maskedBlurs({ViewOf(p0, w, h), ViewOf(p1, w, h)}, ViewOf(mask, w, h), sigmas);
    ASSERT_EQ(res.planeCount, 2);
    ASSERT_EQ(res.sigmaCount, static_cast<int>(sigmas.size()));
    ASSERT_EQ(res.blurs.size(), 2 * sigmas.size());
    for (int j = 0; j < 2; ++j) {
      const Plane& p = j == 0 ? p0 : p1;
      Plane prod(p.size());
      for (size_t k = 0; k < p.size(); ++k) prod[k] = p[k] * mask[k];
      for (size_t i = 0; i < sigmas.size(); ++i) {
        // Reference blur of each sigma class at the size it runs at.
        auto blur = [&](const Plane& q) -> Plane {
          if (sigmas[i] < 0.5f) return q;
          if (sigmas[i] < 8) return test::RefBoxes(q, w, h, {3, 3, 5});
          if (w < 64 || h < 64) return test::RefBoxes(q, w, h, {23, 23, 25});
          const int sw = w / 4, sh = h / 4;
          return test::RefEnlarge(test::RefBoxes(test::RefShrink(q, w, h, sw, sh), sw, sh, {5, 5, 7}), sw, sh, w, h);
        };
        const Plane bm = blur(mask), bp = blur(prod);
        for (size_t k = 0; k < p.size(); ++k) {
          const float den = std::max(1e-4f, bm[k]);
          ASSERT_NEAR(res.At(j, i)[k], bp[k] / den, 2e-5f / den + 1e-5f) << "plane " << j << " sigma " << sigmas[i];
        }
      }
    }
  }
}

// The rows forNormalisedRows makes are those of maskedBlurs, bit for bit, for every sigma class (a copy, a full-size
// blur, a quarter-size one), from the first column of the band of rows where need is above 0; bands where it is not
// (zero, negative or not a number) get no call, and no row is called twice.
TEST(MaskedBlursTest, NormalisedRowsAreTheRowsOfMaskedBlursWhereNeeded) {
  const int w = 90, h = 100;
  const Plane p0 = RandomPlane(w, h, 41), p1 = RandomPlane(w, h, 42, -0.5f, 0.5f);
  Plane mask(static_cast<size_t>(w) * h, 0.0f), need(static_cast<size_t>(w) * h, 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      mask[i] = (x - 45) * (x - 45) + (y - 50) * (y - 50) < 900 ? 1.0f : 0.0f;
      // Needed in a disc reaching from row 33 into the last band, nowhere in rows 0 to 31; a first band with
      // nothing but values that need nothing.
      if ((x - 50) * (x - 50) + (y - 70) * (y - 70) < 36 * 36) need[i] = 0.5f;
      if (y < 32) need[i] = x % 2 ? -1.0f : NAN;
    }
  }
  const std::vector<float> sigmas = {0.3f, 2.0f, 12.0f};
  const std::vector<ConstPlaneView> planes = {ViewOf(p0, w, h), ViewOf(p1, w, h)};
  const MaskedBlurs whole = maskedBlurs(planes, ViewOf(mask, w, h), sigmas);
  const NormalisedBlurs rows = normalisedBlurs(planes, ViewOf(mask, w, h), sigmas);
  std::vector<int> calls(h, 0), firsts(h, -1);
  std::vector<std::string> wrong(h);
  forNormalisedRows(rows, ViewOf(need, w, h), [&](int y, int x0, const float* const* values) {
    ++calls[y];
    firsts[y] = x0;
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 3; ++i) {
        const float* expected = whole.At(j, i).data() + static_cast<size_t>(y) * w;
        if (std::memcmp(values[j * 3 + i] + x0, expected + x0, sizeof(float) * (w - x0)) != 0)
          wrong[y] = "plane " + std::to_string(j) + " sigma " + std::to_string(sigmas[i]);
      }
    }
  });
  for (int y = 0; y < h; ++y) {
    SCOPED_TRACE(testing::Message() << "row " << y);
    const int band = y / kEnlargeBand;
    int first = w;
    for (int yy = band * kEnlargeBand; yy < std::min(h, (band + 1) * kEnlargeBand); ++yy)
      for (int x = 0; x < w; ++x)
        if (need[static_cast<size_t>(yy) * w + x] > 0) first = std::min(first, x);
    EXPECT_EQ(calls[y], first < w ? 1 : 0);
    if (first < w) {
      EXPECT_EQ(firsts[y], first);
    }
    EXPECT_EQ(wrong[y], "");
  }
}

TEST(MaskedBlursTest, MaskOfOnesIsThePlainBlurAndTinyMaskHitsTheFloor) {
  const int w = 70, h = 66;
  const Plane p = RandomPlane(w, h, 31);
  const Plane ones(static_cast<size_t>(w) * h, 1.0f);
  const MaskedBlurs res = maskedBlurs({ViewOf(p, w, h)}, ViewOf(ones, w, h), {3.0f, 9.0f});
  for (int i = 0; i < 2; ++i) {
    Plane plain;
    blurMany({Job(p, plain, w, h, i == 0 ? 3.0f : 9.0f)});
    EXPECT_LE(MaxAbsDiff(res.At(0, i), plain), 1e-5f);
  }
  // A mask of 1e-6 blurs to 1e-6, below the floor: the result is the blurred product / 1e-4, not the plane.
  const Plane unit(static_cast<size_t>(w) * h, 1.0f), tiny(static_cast<size_t>(w) * h, 1e-6f),
      zero(static_cast<size_t>(w) * h, 0.0f);
  const MaskedBlurs floored = maskedBlurs({ViewOf(unit, w, h)}, ViewOf(tiny, w, h), {2.0f});
  for (float v : floored.At(0, 0)) ASSERT_NEAR(v, 0.01f, 1e-5f);
  const MaskedBlurs zeroed = maskedBlurs({ViewOf(unit, w, h)}, ViewOf(zero, w, h), {2.0f});
  for (float v : zeroed.At(0, 0)) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace brivana
