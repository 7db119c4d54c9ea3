#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "host/TestFrames.h"
#include "plugin/host/FrameFilter.h"
#include "plugin/retouch/ColorLooks.h"

namespace brivana {
namespace {

using test::Frame;

// Channel values of one pixel as stored, in the layout's own units (levels or float bits).
void Stored(const Frame& f, int x, int y, int64_t out[4]) {
  const uint8_t* p = f.At(x, y);
  for (int k = 0; k < 4; ++k) {
    if (BytesPerPixel(f.fmt) == 4) {
      out[k] = p[k];
    } else if (BytesPerPixel(f.fmt) == 8) {
      uint16_t v;
      std::memcpy(&v, p + 2 * k, 2);
      out[k] = v;
    } else {
      int32_t v;
      std::memcpy(&v, p + 4 * k, 4);
      out[k] = v;
    }
  }
}

// The whole-frame grade against applyFilter pixel by pixel, in every layout and with every lane count (sixteen
// lanes also read and write the host pixels in registers), on rows longer than one graded span and not a multiple
// of sixteen pixels, with float values beyond white and 16-bit levels beyond white: bit for bit for the looks
// without powers, and for Moody and Clean at most one level apart in the integer layouts. Every lane count gives
// the same frame bit for bit. Alpha, row padding and float pixels with a channel that is not finite or beyond 1e6
// stay as they were.
TEST(FrameFilter, GradesAsThePixelGradeInEveryLayout) {
  for (Fmt fmt : test::kAllFmts) {
    Frame src(301, 4, fmt);
    test::FillRandom(src, 7);
    if (fmt == kFmtArgb32f || fmt == kFmtBgra32f) {
      src.Set(0, 0, 1.7f, -0.2f, 3.0f);
      src.Set(5, 1, NAN, 1e30f, 0.5f);
      src.Set(9, 2, 0.5f, 3e38f, 0.5f);
      src.Set(13, 3, 1e6f, -1e6f, 0.25f);  // at the limit: graded
      src.Set(17, 3, 0.5f, 1.0000001e6f, 0.5f);
      src.Set(299, 3, 0.5f, 0.5f, -INFINITY);
    }
    if (fmt == kFmtArgb16) {
      for (int x = 0; x < 301; ++x) {
        const uint16_t levels[4] = {static_cast<uint16_t>(x * 97), static_cast<uint16_t>(x * 131 + 7),
                                    static_cast<uint16_t>(x * 211), static_cast<uint16_t>(65535 - x)};
        std::memcpy(src.At(x, 3), levels, sizeof levels);
      }
    }
    for (int look = 1; look <= 10; ++look) {
      const bool powers = look == 8 || look == 10;
      Frame expected(src);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 301; ++x) {
          float r, g, b;
          src.Get(x, y, r, g, b);
          // A pixel with a NaN, infinity or outsize value is the host's and stays as it was.
          if (!Retouchable(r, g, b)) continue;
          applyFilter(look, 0.6f, r, g, b);
          expected.Set(x, y, r, g, b);
        }
      Frame four(src);
      FilterFrame(four.layer, fmt, 301, 4, look, 0.6f, FilterLanes::kFour);
      for (FilterLanes lanes : {FilterLanes::kEight, FilterLanes::kSixteen}) {
        Frame graded(src);
        FilterFrame(graded.layer, fmt, 301, 4, look, 0.6f, lanes);
        EXPECT_EQ(graded.bytes, four.bytes) << "layout " << fmt << " look " << look << " lanes " << int(lanes);
      }
      if (!powers) {
        EXPECT_EQ(four.bytes, expected.bytes) << "layout " << fmt << " look " << look;
        continue;
      }
      for (int y = 0; y < 4; ++y) {
        const size_t row = static_cast<size_t>(y) * four.layer.rowbytes,
                     pixels = static_cast<size_t>(301) * BytesPerPixel(fmt);
        EXPECT_EQ(std::memcmp(&four.bytes[row + pixels], &expected.bytes[row + pixels], 24), 0) << "padding";
        for (int x = 0; x < 301; ++x) {
          int64_t got[4], want[4];
          Stored(four, x, y, got);
          Stored(expected, x, y, want);
          const int alpha = fmt == kFmtBgra8 || fmt == kFmtBgra32f ? 3 : 0;
          for (int k = 0; k < 4; ++k) {
            if (k == alpha || BytesPerPixel(fmt) == 16) {
              if (k == alpha) {
                EXPECT_EQ(got[k], want[k]);
              }
              continue;
            }
            EXPECT_LE(std::llabs(got[k] - want[k]), 1)
                << "layout " << fmt << " look " << look << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(FrameFilter, NoLookOrNoAmountChangesNothing) {
  Frame f(70, 3, kFmtBgra8);
  test::FillRandom(f, 2);
  const Frame before(f);
  for (auto [look, amount] : {std::pair{0, 1.0f}, {11, 1.0f}, {-1, 1.0f}, {2, 0.0f}, {2, -0.5f}}) {
    FilterFrame(f.layer, kFmtBgra8, 70, 3, look, amount);
    EXPECT_EQ(f.bytes, before.bytes) << look << " " << amount;
  }
}

}  // namespace
}  // namespace brivana
