// The emulator's host frames: RGBA pictures into each of the five layouts and back, with each layout's channel
// order, white level and rounding.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/hostemu/HostWorlds.h"

namespace brivana::hostemu {
namespace {

const Layout kLayouts[] = {Layout::Argb8, Layout::Argb16, Layout::Argb32f, Layout::Bgra8, Layout::Bgra32f};

TEST(HostWorlds, EightBitPicturesGoThroughEveryLayoutUnchanged) {
  std::mt19937 rng(7);
  std::vector<uint8_t> rgba(13 * 5 * 4);
  for (auto& v : rgba) v = static_cast<uint8_t>(rng());
  for (Layout layout : kLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    auto world = NewWorld(layout, 13, 5, 6);
    EXPECT_EQ(world->world.rowbytes % 4, 0);
    PutRgba8(*world, rgba.data());
    std::vector<uint8_t> back(rgba.size());
    GetRgba8(*world, back.data());
    EXPECT_EQ(back, rgba);
    std::vector<uint16_t> deep(rgba.size());
    GetRgba16(*world, deep.data());
    // After Effects' 16 bits have white at 32768, half the levels of a 16-bit picture: one level either way.
    const int slack = layout == Layout::Argb16 ? 1 : 0;
    for (size_t i = 0; i < rgba.size(); ++i) ASSERT_LE(std::abs(static_cast<int>(deep[i]) - rgba[i] * 257), slack) << i;
  }
}

TEST(HostWorlds, ChannelsSitWhereEachHostExpectsThem) {
  const uint8_t rgba[4] = {10, 20, 30, 255};
  struct Case {
    Layout layout;
    float expected[4];  // memory order, on the layout's own scale
  } cases[] = {
      {Layout::Argb8, {255, 10, 20, 30}},
      {Layout::Bgra8, {30, 20, 10, 255}},
      {Layout::Argb16, {32768, 10 * 32768 / 255.0f, 20 * 32768 / 255.0f, 30 * 32768 / 255.0f}},
      {Layout::Argb32f, {1, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f}},
      {Layout::Bgra32f, {30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LayoutName(c.layout));
    auto world = NewWorld(c.layout, 1, 1);
    PutRgba8(*world, rgba);
    for (int k = 0; k < 4; ++k) {
      float v;
      if (c.layout == Layout::Argb8 || c.layout == Layout::Bgra8) {
        v = world->bytes[k];
      } else if (c.layout == Layout::Argb16) {
        uint16_t u;
        std::memcpy(&u, &world->bytes[2 * k], 2);
        v = u;
      } else {
        std::memcpy(&v, &world->bytes[4 * k], 4);
      }
      EXPECT_NEAR(v, c.expected[k], c.layout == Layout::Argb16 ? 0.5f : 1e-6f) << "channel " << k;
    }
  }
}

TEST(HostWorlds, FloatsOutsideTheRangeComeBackClamped) {
  auto world = NewWorld(Layout::Argb32f, 1, 1);
  const float argb[4] = {1.0f, 1.5f, -0.25f, 0.5f};
  std::memcpy(world->bytes.data(), argb, sizeof argb);
  uint8_t back[4];
  GetRgba8(*world, back);
  EXPECT_EQ(back[0], 255);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[2], 128);
  EXPECT_EQ(back[3], 255);
}

TEST(HostWorlds, EveryLayoutAndRowShapeHoldsThePictureAndConvertsToAnyOther) {
  std::mt19937 rng(11);
  std::vector<uint8_t> rgba(9 * 4 * 4);
  for (auto& v : rgba) v = static_cast<uint8_t>(rng());
  const RowShape shapes[] = {{0, false}, {0, true}, {10, false}, {10, true}};
  for (Layout layout : kLayouts) {
    for (const RowShape& shape : shapes) {
      SCOPED_TRACE(std::string(LayoutName(layout)) + (shape.bottomUp ? ", bottom-up" : "") + ", padding " +
                   std::to_string(shape.padding));
      auto world = NewWorld(layout, 9, 4, shape);
      const int rowBytes = 9 * BytesPerPixel(layout) + (shape.padding + 3) / 4 * 4;
      EXPECT_EQ(world->world.rowbytes, shape.bottomUp ? -rowBytes : rowBytes);
      // The first row starts the buffer top-down and ends it bottom-up, right before the guard page.
      const uint8_t* first = reinterpret_cast<const uint8_t*>(world->world.data);
      EXPECT_EQ(first - world->bytes.data(), shape.bottomUp ? 3 * rowBytes : 0);
      PutRgba8(*world, rgba.data());
      for (Layout to : kLayouts) {
        auto converted = ConvertWorld(*world, to, {shape.padding, !shape.bottomUp});
        std::vector<uint8_t> back(rgba.size());
        GetRgba8(*converted, back.data());
        EXPECT_EQ(back, rgba) << "to " << LayoutName(to);
      }
      auto copy = CopyWorld(*world);
      std::vector<uint8_t> back(rgba.size());
      GetRgba8(*copy, back.data());
      EXPECT_EQ(back, rgba);
    }
  }
}

TEST(HostWorldsDeathTest, ReadingPastTheLastRowFaultsInEveryBuild) {
  // A frame of packed rows ends right before a page nobody may touch, bottom-up frames with their first row.
  for (bool bottomUp : {false, true}) {
    auto world = NewWorld(Layout::Bgra8, 16, 3, 0, bottomUp);
    const uint8_t* row = PixelAt(*world, 0, bottomUp ? 0 : 2);
    volatile uint8_t sink = row[16 * 4 - 1];  // the last byte is readable
    (void)sink;
    EXPECT_DEATH(
        {
          volatile uint8_t past = row[16 * 4];
          (void)past;
        },
        "");
  }
}

TEST(HostWorldsDeathTest, AFreedFramesMemoryComesBackClearedAndStillGuarded) {
  const uint8_t* used;
  {
    auto world = NewWorld(Layout::Bgra8, 16, 3);
    std::memset(world->bytes.data(), 0xAB, world->bytes.size());
    used = world->bytes.data();
  }
  auto again = NewWorld(Layout::Bgra8, 16, 3);
  EXPECT_EQ(again->bytes.data(), used);  // the frame's memory was kept, not mapped afresh
  for (size_t i = 0; i < again->bytes.size(); ++i) ASSERT_EQ(again->bytes[i], 0) << i;
  const uint8_t* row = PixelAt(*again, 0, 2);
  EXPECT_DEATH(
      {
        volatile uint8_t past = row[16 * 4];
        (void)past;
      },
      "");
}

}  // namespace
}  // namespace brivana::hostemu
