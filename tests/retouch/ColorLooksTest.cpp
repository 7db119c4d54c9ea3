#include "plugin/retouch/ColorLooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace brivana {
namespace {

struct Rgb {
  float r, g, b;
};

Rgb Graded(int look, float amount, Rgb c) {
  applyFilter(look, amount, c.r, c.g, c.b);
  return c;
}

bool BitEqual(Rgb a, Rgb b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char* const kNames[] = {"None",       "Warm",  "Cool",  "Cinematic",   "Vintage", "Black & White",
                              "Soft Matte", "Vivid", "Moody", "Golden Hour", "Clean"};

TEST(ColorLooksTest, NoLookOrNoAmountLeavesThePixelBitIdentical) {
  const Rgb colours[] = {{0.2f, 0.5f, 0.9f}, {-0.3f, 1.7f, 0.0f}, {-0.0f, 0.0f, 1.0f}};
  for (const Rgb c : colours) {
    for (int look : {0, 11, -1, 1000}) EXPECT_TRUE(BitEqual(Graded(look, 1.0f, c), c)) << look;
    for (int look = 1; look <= 10; ++look)
      for (float amount : {0.0f, -0.5f, NAN}) EXPECT_TRUE(BitEqual(Graded(look, amount, c), c)) << kNames[look];
  }
}

TEST(ColorLooksTest, BlackAndWhiteAtFullAmount) {
  struct Case {
    int look;
    Rgb black, white;  // NAN where there is no fixed value to hold the look to
  };
  const Case cases[] = {
      {1, {0, 0, 0}, {1.06f, 1.01f, 0.907f}},
      {2, {0, 0, 0}, {0.936f, 1, 1.07f}},
      {3, {0, 0.0123f, 0.0386f}, {NAN, NAN, NAN}},
      {4, {0.07f, 0.0886f, 0.09f}, {NAN, NAN, NAN}},
      {5, {0, 0, 0}, {1, 1, 1}},
      {6, {0.06f, 0.06f, 0.07f}, {NAN, NAN, NAN}},
      {7, {0, 0, 0}, {1, 1, 1}},
      {8, {0, 0, 0.0245f}, {NAN, NAN, NAN}},
      {9, {0.02f, 0.02f, 0.02f}, {1.114f, 1.044f, 0.834f}},
      {10, {0, 0, 0}, {NAN, NAN, NAN}},
  };
  for (const Case& c : cases) {
    const Rgb black = Graded(c.look, 1, {0, 0, 0}), white = Graded(c.look, 1, {1, 1, 1});
    SCOPED_TRACE(kNames[c.look]);
    EXPECT_NEAR(black.r, c.black.r, 5e-4f);
    EXPECT_NEAR(black.g, c.black.g, 5e-4f);
    EXPECT_NEAR(black.b, c.black.b, 5e-4f);
    if (!std::isnan(c.white.r)) {
      EXPECT_NEAR(white.r, c.white.r, 5e-4f);
      EXPECT_NEAR(white.g, c.white.g, 5e-4f);
      EXPECT_NEAR(white.b, c.white.b, 5e-4f);
    }
  }
}

TEST(ColorLooksTest, BlackAndWhiteIsGreyAndKeepsMidGrey) {
  const Rgb grey = Graded(5, 1, {0.5f, 0.5f, 0.5f});
  EXPECT_EQ(grey.r, 0.5f);
  EXPECT_EQ(grey.g, 0.5f);
  EXPECT_EQ(grey.b, 0.5f);
  for (const Rgb c : {Rgb{0.9f, 0.1f, 0.3f}, Rgb{0.05f, 0.6f, 0.8f}, Rgb{1.4f, 0.2f, -0.1f}}) {
    // The mix r0 + (v - r0) * 1 lands on v to within a rounding step.
    const Rgb v = Graded(5, 1, c);
    EXPECT_NEAR(v.r, v.g, 1e-7f);
    EXPECT_NEAR(v.g, v.b, 1e-7f);
  }
  // Contrast around grey: a dark grey gets darker, a light grey lighter.
  EXPECT_LT(Graded(5, 1, {0.3f, 0.3f, 0.3f}).r, 0.3f);
  EXPECT_GT(Graded(5, 1, {0.7f, 0.7f, 0.7f}).r, 0.7f);
}

// The amount mixes linearly between the pixel and the pure look, extrapolates past 1 and floors at 0 only.
// (Colours whose pure look is not negative anywhere, so the floor of the pure look does not hide the mix.)
TEST(ColorLooksTest, AmountMixesExtrapolatesAndFloorsAtZero) {
  const Rgb colours[] = {{0.2f, 0.5f, 0.9f}, {0.7f, 0.45f, 0.35f}, {0.12f, 0.1f, 0.08f}};
  for (int look = 1; look <= 10; ++look)
    for (const Rgb c : colours) {
      SCOPED_TRACE(kNames[look]);
      const Rgb pure = Graded(look, 1, c), half = Graded(look, 0.5f, c), twice = Graded(look, 2, c);
      const float in[3] = {c.r, c.g, c.b}, p[3] = {pure.r, pure.g, pure.b}, hf[3] = {half.r, half.g, half.b},
                  tw[3] = {twice.r, twice.g, twice.b};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(hf[k], std::max(0.0f, 0.5f * (in[k] + p[k])), 1e-6f);
        EXPECT_NEAR(tw[k], std::max(0.0f, 2 * p[k] - in[k]), 2e-6f);
      }
    }
}

TEST(ColorLooksTest, ValuesOutsideTheRangeSkipTheCurveButKeepGains) {
  // Warm on 2.0: only the gains act (the curve leaves values above 1 alone), and nothing is clamped above.
  const Rgb warm = Graded(1, 1, {2, 2, 2});
  EXPECT_FLOAT_EQ(warm.r, 2.12f);
  EXPECT_FLOAT_EQ(warm.g, 2.02f);
  EXPECT_FLOAT_EQ(warm.b, 1.8f);
  // Vivid on a grey of 1.5: saturation around its own luma changes nothing, the curve passes it.
  const Rgb vivid = Graded(7, 1, {1.5f, 1.5f, 1.5f});
  EXPECT_NEAR(vivid.r, 1.5f, 1e-6f);
  EXPECT_NEAR(vivid.b, 1.5f, 1e-6f);
  // Negative input is floored after the mix; the powers of Moody and Clean leave it alone rather than fail.
  for (int look : {8, 10}) {
    const Rgb v = Graded(look, 1, {-0.5f, 0.4f, 0.6f});
    EXPECT_FALSE(std::isnan(v.r) || std::isnan(v.g) || std::isnan(v.b)) << kNames[look];
    EXPECT_GE(v.r, 0.0f);
  }
}

// Each look leans the way its name says on a mid skin tone.
TEST(ColorLooksTest, LooksLeanTheirWay) {
  const Rgb skin{0.6f, 0.45f, 0.38f};
  const Rgb warm = Graded(1, 1, skin), cool = Graded(2, 1, skin), vivid = Graded(7, 1, skin);
  EXPECT_GT(warm.r - warm.b, skin.r - skin.b);
  EXPECT_LT(cool.r - cool.b, skin.r - skin.b);
  EXPECT_GT(vivid.r - vivid.b, skin.r - skin.b);
}

// Channel values as each kind of frame brings them: every 8-bit level, 16-bit levels (white 32768), and float
// values inside and outside 0..1 with the special ones.
enum class Source { k8, k16, kFloat };

std::vector<float> SourceValues(Source source) {
  std::vector<float> v;
  if (source == Source::k8) {
    for (int k = 0; k < 256; ++k) v.push_back(k / 255.0f);
  } else if (source == Source::k16) {
    for (int k = 0; k <= 32768; k += 7) v.push_back(k * (1.0f / 32768.0f));
    v.push_back(1.0f);
  } else {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> wide(-0.5f, 3.0f);
    for (int k = 0; k < 2000; ++k) v.push_back(wide(rng));
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {0.0f, -0.0f, 1e-30f, 1e-45f, 1e-20f, 1.9999f, 2.0f, 1e19f, 1e30f, 3e38f, inf, -inf, NAN, -1.0f})
      v.push_back(x);
  }
  return v;
}

bool SameOrBothNaN(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// The row grade against the pixel grade over looks x amounts x sources, on random pixels and greys, in rows of
// every length up to 37 (a row's tail takes the narrower lanes' road), with four, eight and sixteen lanes. Looks
// without powers must match bit for bit; Moody and Clean within the stated tolerance, which is far inside the 0.5/255
// that 8-bit output allows.
TEST(ColorLooksTest, RowGradeMatchesThePixelGradeWithinItsTolerance) {
  const float kPowerLooksTolerance = 4e-6f;  // absolute, times max(1, |value|, amount)
  std::printf("largest |row - pixel| grade (8-bit, 16-bit, float):\n");
  for (int look = 1; look <= 10; ++look) {
    const bool powers = look == 8 || look == 10;
    float worst[3] = {0, 0, 0};
    for (Source source : {Source::k8, Source::k16, Source::kFloat}) {
      const std::vector<float> values = SourceValues(source);
      std::mt19937 rng(look);
      std::vector<float> r, g, b;
      for (float v : values) {  // greys
        r.push_back(v);
        g.push_back(v);
        b.push_back(v);
      }
      for (int k = 0; k < 6000; ++k) {
        r.push_back(values[rng() % values.size()]);
        g.push_back(values[rng() % values.size()]);
        b.push_back(values[rng() % values.size()]);
      }
      for (float amount : {0.25f, 0.6f, 1.0f, 2.0f}) {
        // Four lanes and, where the processor has them, eight and sixteen: the same result bit for bit, powers
        // included.
        std::vector<float> R, G, B;
        for (FilterLanes lanes : {FilterLanes::kFour, FilterLanes::kEight, FilterLanes::kSixteen}) {
          if (!HasFilterLanes(lanes)) continue;
          std::vector<float> Rl = r, Gl = g, Bl = b;
          for (size_t at = 0, n = 1; at < Rl.size(); at += n, n = n % 37 + 1) {
            const int len = static_cast<int>(std::min(n, Rl.size() - at));
            applyFilterRow(look, amount, Rl.data() + at, Gl.data() + at, Bl.data() + at, len, lanes);
          }
          if (!R.empty()) {
            for (size_t i = 0; i < R.size(); ++i)
              ASSERT_TRUE(SameOrBothNaN(Rl[i], R[i]) && SameOrBothNaN(Gl[i], G[i]) && SameOrBothNaN(Bl[i], B[i]))
                  << kNames[look] << " " << static_cast<int>(lanes) << " differs from four lanes at pixel " << r[i]
                  << " " << g[i] << " " << b[i];
          }
          R = Rl;
          G = Gl;
          B = Bl;
        }
        for (size_t i = 0; i < r.size(); ++i) {
          const Rgb want = Graded(look, amount, {r[i], g[i], b[i]});
          const float got[3] = {R[i], G[i], B[i]}, ref[3] = {want.r, want.g, want.b};
          for (int c = 0; c < 3; ++c) {
            if (!powers) {
              ASSERT_TRUE(SameOrBothNaN(got[c], ref[c]))
                  << kNames[look] << " amount " << amount << " pixel " << r[i] << " " << g[i] << " " << b[i];
              continue;
            }
            if (std::isnan(ref[c]) || std::isinf(ref[c])) {
              ASSERT_TRUE(SameOrBothNaN(got[c], ref[c])) << kNames[look] << " " << r[i] << " " << g[i] << " " << b[i];
              continue;
            }
            const float error = std::fabs(got[c] - ref[c]);
            const float scale = std::max({1.0f, std::fabs(ref[c]), amount});
            worst[static_cast<int>(source)] = std::max(worst[static_cast<int>(source)], error / scale);
            ASSERT_LE(error, kPowerLooksTolerance * scale)
                << kNames[look] << " amount " << amount << " pixel " << r[i] << " " << g[i] << " " << b[i];
            if (source != Source::kFloat) {
              ASSERT_LE(error, 0.5f / 255 * std::max(1.0f, amount));
            }
          }
        }
      }
    }
    std::printf("  %-13s %.3g %.3g %.3g\n", kNames[look], worst[0], worst[1], worst[2]);
  }
}

// The level a host channel stores for a graded value: rounded, clamped to 0..white, 0 for a NaN.
uint32_t Level(float v, float white) {
  float x = v * white + 0.5f;
  x = x > 0.0f ? x : 0.0f;
  return static_cast<uint32_t>(x < white ? x : white);
}

// Sixteen lanes reading and writing host pixels themselves grade as the four-lane row grade of the channel values
// the pixels hold (bytes as level / 255, shorts as level / 32768), stored back as the host stores them, bit for bit;
// in both channel orders, on rows whose length is not a multiple of sixteen. A wrongly rounded byte value (a product
// with 1 / 255 instead of the quotient) changes about one graded channel in 10^5, hence the many pixels.
TEST(ColorLooksTest, HostPixelsGradeAsTheRowGradeOfTheirValues) {
  if (!HasFilterLanes(FilterLanes::kSixteen)) GTEST_SKIP() << "no AVX-512 on this processor";
  constexpr int kPixels = 1 << 16, kRow = 1000;
  std::mt19937 rng(11);
  const float passLimit = 1e6f;
  for (ChannelType type : {ChannelType::kByte, ChannelType::kShort, ChannelType::kFloat}) {
    const int size = type == ChannelType::kByte ? 1 : type == ChannelType::kShort ? 2 : 4;
    const float white = type == ChannelType::kByte ? 255.0f : 32768.0f;
    std::vector<uint8_t> source(static_cast<size_t>(kPixels) * 4 * size);
    for (size_t i = 0; i < source.size() / size; ++i) {
      if (type == ChannelType::kByte) {
        source[i] = static_cast<uint8_t>(rng());
      } else if (type == ChannelType::kShort) {
        const uint16_t level = static_cast<uint16_t>(rng() % 32769);
        std::memcpy(&source[2 * i], &level, 2);
      } else {
        const float values[] = {std::uniform_real_distribution<float>(-0.2f, 1.5f)(rng), 0.0f, 2e6f, NAN};
        const float v = values[rng() % 1000 == 0 ? 2 + rng() % 2 : rng() % 50 == 0 ? 1 : 0];
        std::memcpy(&source[4 * i], &v, 4);
      }
    }
    const auto channel = [&](const std::vector<uint8_t>& px, int pixel, int position) {
      const uint8_t* at = &px[(static_cast<size_t>(pixel) * 4 + position) * size];
      if (type == ChannelType::kByte) return *at / 255.0f;
      if (type == ChannelType::kShort) {
        uint16_t level;
        std::memcpy(&level, at, 2);
        return level * (1.0f / 32768.0f);
      }
      float v;
      std::memcpy(&v, at, 4);
      return v;
    };
    for (const PixelLayout layout : {PixelLayout{type, 1, 2, 3}, PixelLayout{type, 2, 1, 0}}) {
      for (int look = 1; look <= 10; ++look) {
        for (float amount : {0.6f, 2.0f}) {
          std::vector<uint8_t> graded = source;
          for (int at = 0; at < kPixels; at += kRow) {
            const int n = std::min(kRow, kPixels - at);
            ASSERT_TRUE(
                applyFilterPixels(look, amount, &graded[static_cast<size_t>(at) * 4 * size], n, layout, passLimit));
          }
          std::vector<float> r(kPixels), g(kPixels), b(kPixels);
          for (int i = 0; i < kPixels; ++i) {
            r[i] = channel(source, i, layout.red);
            g[i] = channel(source, i, layout.green);
            b[i] = channel(source, i, layout.blue);
          }
          std::vector<float> r0 = r, g0 = g, b0 = b;
          applyFilterRow(look, amount, r.data(), g.data(), b.data(), kPixels, FilterLanes::kFour);
          std::vector<uint8_t> want = source;
          for (int i = 0; i < kPixels; ++i) {
            const float values[3] = {r[i], g[i], b[i]};
            const int positions[3] = {layout.red, layout.green, layout.blue};
            const bool passes =
                type == ChannelType::kFloat &&
                !(std::fabs(r0[i]) <= passLimit && std::fabs(g0[i]) <= passLimit && std::fabs(b0[i]) <= passLimit);
            for (int k = 0; k < 3 && !passes; ++k) {
              uint8_t* to = &want[(static_cast<size_t>(i) * 4 + positions[k]) * size];
              if (type == ChannelType::kFloat) {
                std::memcpy(to, &values[k], 4);
              } else {
                const uint32_t level = Level(values[k], white);
                std::memcpy(to, &level, size);  // little-endian: the low bytes
              }
            }
          }
          size_t differ = 0, first = 0;
          for (size_t i = 0; i < want.size(); ++i)
            if (graded[i] != want[i] && differ++ == 0) first = i;
          EXPECT_EQ(differ, 0u) << "channel type " << static_cast<int>(type) << " order " << layout.red << layout.green
                                << layout.blue << " " << kNames[look] << " amount " << amount << ", first at pixel "
                                << first / (4 * size);
        }
      }
    }
  }
}

TEST(ColorLooksTest, RowGradeLeavesRowsAloneWithoutALook) {
  float r[5] = {0.1f, 0.2f, 0.3f, 0.4f, 2.0f}, g[5] = {0.5f, 0.5f, 0.5f, 0.5f, -1.0f}, b[5] = {0, 1, 0, 1, NAN};
  const std::vector<float> before(r, r + 5);
  for (auto [look, amount] : {std::pair{0, 1.0f}, {11, 1.0f}, {3, 0.0f}, {3, -1.0f}, {3, NAN}}) {
    applyFilterRow(look, amount, r, g, b, 5);
    EXPECT_TRUE(std::equal(r, r + 5, before.begin())) << look << " " << amount;
  }
}

}  // namespace
}  // namespace brivana
