// Per-pixel reading and writing of the five host layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "plugin/host/PixelFormat.h"

namespace brivana {
namespace {

TEST(PixelFormat, BytesPerPixel) {
  EXPECT_EQ(BytesPerPixel(kFmtArgb8), 4);
  EXPECT_EQ(BytesPerPixel(kFmtArgb16), 8);
  EXPECT_EQ(BytesPerPixel(kFmtArgb32f), 16);
  EXPECT_EQ(BytesPerPixel(kFmtBgra8), 4);
  EXPECT_EQ(BytesPerPixel(kFmtBgra32f), 16);
  EXPECT_EQ(BytesPerPixel(static_cast<Fmt>(7)), 16);
}

TEST(PixelFormat, ChannelsSitWhereEachLayoutKeepsThem) {
  // Red, green, blue written as 0.2, 0.4, 0.6; the byte offsets of red and of alpha differ per layout.
  struct Case {
    Fmt fmt;
    int redOffset, blueOffset, alphaOffset;
  };
  for (const Case& c : {Case{kFmtArgb8, 1, 3, 0}, Case{kFmtArgb16, 2, 6, 0}, Case{kFmtArgb32f, 4, 12, 0},
                        Case{kFmtBgra8, 2, 0, 3}, Case{kFmtBgra32f, 8, 0, 12}}) {
    SCOPED_TRACE(testing::Message() << "fmt " << c.fmt);
    uint8_t px[16];
    std::memset(px, 0x11, sizeof px);
    WritePixel(px, c.fmt, 0.2f, 0.4f, 0.6f);
    float r, g, b;
    ReadRgb(px, c.fmt, r, g, b);
    const float step = c.fmt == kFmtArgb16 ? 1.0f / 32768 : c.fmt == kFmtArgb8 || c.fmt == kFmtBgra8 ? 1 / 255.0f : 0;
    EXPECT_NEAR(r, 0.2f, step / 2 + 1e-7f);
    EXPECT_NEAR(g, 0.4f, step / 2 + 1e-7f);
    EXPECT_NEAR(b, 0.6f, step / 2 + 1e-7f);
    // Red and blue really are where the layout says (not swapped), and alpha is untouched.
    uint8_t swapped[16];
    std::memcpy(swapped, px, sizeof px);
    const int size = BytesPerPixel(c.fmt) / 4;
    std::memcpy(swapped + c.redOffset, px + c.blueOffset, size);
    std::memcpy(swapped + c.blueOffset, px + c.redOffset, size);
    ReadRgb(swapped, c.fmt, r, g, b);
    EXPECT_NEAR(r, 0.6f, step / 2 + 1e-7f);
    for (int i = 0; i < size; ++i) EXPECT_EQ(px[c.alphaOffset + i], 0x11);
  }
}

TEST(PixelFormat, IntegerLayoutsRoundAndClampFloatLayoutsKeepValues) {
  uint8_t p8[4] = {17, 0, 0, 0};
  WritePixel(p8, kFmtArgb8, 1.5f, -0.2f, 0.5f);
  EXPECT_EQ(p8[0], 17);  // alpha
  EXPECT_EQ(p8[1], 255);
  EXPECT_EQ(p8[2], 0);
  EXPECT_EQ(p8[3], 128);  // 127.5 + 0.5
  WritePixel(p8, kFmtArgb8, NAN, 0.0f, 1e30f);
  EXPECT_EQ(p8[1], 0);
  EXPECT_EQ(p8[3], 255);

  uint16_t p16[4] = {5, 32768, 40000, 0};
  float r, g, b;
  ReadRgb(p16, kFmtArgb16, r, g, b);
  EXPECT_EQ(r, 1.0f);
  EXPECT_FLOAT_EQ(g, 40000.0f / 32768);
  WritePixel(p16, kFmtArgb16, 2.0f, -1.0f, 0.25f);
  EXPECT_EQ(p16[0], 5);
  EXPECT_EQ(p16[1], 32768);
  EXPECT_EQ(p16[2], 0);
  EXPECT_EQ(p16[3], 8192);

  float pf[4] = {0.5f, 0, 0, 0};
  WritePixel(pf, kFmtBgra32f, 1.5f, -0.25f, 3.0f);
  EXPECT_EQ(pf[2], 1.5f);
  EXPECT_EQ(pf[1], -0.25f);
  EXPECT_EQ(pf[0], 3.0f);
  EXPECT_EQ(pf[3], 0.0f);  // alpha
}

}  // namespace
}  // namespace brivana
