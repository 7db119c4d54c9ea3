// The face-finding image of a host frame, without a model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/host/FindFaces.h"
#include "tests/faces/HostFrames.h"

namespace brivana {
namespace {

TEST(FaceFindingImage, ShrinksWideFramesByNearestSamplesOnly) {
  struct Case {
    int width, height, w, h;
  };
  for (const Case& c :
       {Case{1920, 1080, 1280, 720}, Case{640, 480, 640, 480}, Case{1281, 64, 1280, 63}, Case{3840, 2160, 1280, 720}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const std::vector<uint8_t> rgba = test::RandomRgba(c.width, c.height, 3);
    test::HostFrame frame(rgba, c.width, c.height, kFmtBgra8);
    int w = 0, h = 0;
    float s = 0;
    const std::vector<uint8_t> image = FaceFindingImage(frame.layer, kFmtBgra8, w, h, s);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    ASSERT_EQ(image.size(), static_cast<size_t>(w) * h * 4);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int fx = std::min(c.width - 1, static_cast<int>(x / s));
        const int fy = std::min(c.height - 1, static_cast<int>(y / s));
        const uint8_t* want = &rgba[(static_cast<size_t>(fy) * c.width + fx) * 4];
        const uint8_t* got = &image[(static_cast<size_t>(y) * w + x) * 4];
        if ((std::memcmp(want, got, 3) != 0 || got[3] != 255) && ++wrong <= 3) ADD_FAILURE() << x << "," << y;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(FaceFindingImage, AllFiveLayoutsGiveTheSameImage) {
  for (const auto& size : {std::pair<int, int>{300, 200}, {1931, 67}}) {
    const int width = size.first, height = size.second;
    const std::vector<uint8_t> rgba = test::RandomRgba(width, height, 5);
    std::vector<uint8_t> first;
    for (Fmt fmt : {kFmtArgb8, kFmtArgb16, kFmtArgb32f, kFmtBgra8, kFmtBgra32f}) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << ", fmt " << fmt);
      test::HostFrame frame(rgba, width, height, fmt);
      int w, h;
      float s;
      const std::vector<uint8_t> image = FaceFindingImage(frame.layer, fmt, w, h, s);
      if (first.empty())
        first = image;
      else
        EXPECT_TRUE(image == first);
    }
  }
}

TEST(FaceFindingImage, BrightValuesClampAndValuesTruncate) {
  // 16-bit: 32768 is white, 40000 above white; float: 1.5 above white, 0.999 just below it, negative below black.
  uint16_t p16[4 * 64 * 64] = {};
  p16[1] = 32768, p16[2] = 40000, p16[3] = 16384;
  float pf[4 * 64 * 64] = {};
  pf[1] = 1.5f, pf[2] = 0.999f, pf[3] = -0.5f;
  PF_LayerDef l16{}, lf{};
  l16.data = reinterpret_cast<PF_PixelPtr>(p16), l16.rowbytes = 64 * 8, l16.width = 64, l16.height = 64;
  lf.data = reinterpret_cast<PF_PixelPtr>(pf), lf.rowbytes = 64 * 16, lf.width = 64, lf.height = 64;
  int w, h;
  float s;
  const std::vector<uint8_t> a = FaceFindingImage(l16, kFmtArgb16, w, h, s);
  EXPECT_EQ(a[0], 255);
  EXPECT_EQ(a[1], 255);
  EXPECT_EQ(a[2], 127);
  const std::vector<uint8_t> b = FaceFindingImage(lf, kFmtArgb32f, w, h, s);
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[1], 254);
  EXPECT_EQ(b[2], 0);
}

TEST(FaceFindingImage, KeyWorkedOutFromTheFrameIsTheImageKey) {
  // Every layout, frames that are shrunk and frames that are not, odd sizes and row paddings; the float layouts
  // also hold values above white, below black and NaN, which the key must clamp as the image does.
  struct Case {
    int width, height, padding;
  };
  const Fmt formats[] = {kFmtArgb8, kFmtArgb16, kFmtArgb32f, kFmtBgra8, kFmtBgra32f};
  for (const Case& c : {Case{64, 64, 0}, Case{333, 129, 12}, Case{97, 66, 36}, Case{1283, 71, 4}, Case{1925, 67, 48},
                        Case{700, 1, 8}}) {
    const std::vector<uint8_t> rgba = test::RandomRgba(c.width, c.height, c.width + c.height);
    for (Fmt fmt : formats) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " + " << c.padding << ", fmt " << fmt);
      test::HostFrame frame(rgba, c.width, c.height, fmt, c.padding);
      if (BytesPerPixel(fmt) == 16) {
        std::mt19937 rng(7);
        const float odd[] = {1.5f, -0.2f, NAN, 1e30f, -INFINITY, 0.9999f};
        for (int i = 0; i < c.width * c.height / 3; ++i) {
          const size_t x = rng() % c.width, y = rng() % c.height, ch = rng() % 4;
          std::memcpy(&frame.bytes[y * frame.layer.rowbytes + x * 16 + ch * 4], &odd[rng() % 6], 4);
        }
      }
      int w, h;
      float s;
      FaceFindingSize(c.width, c.height, w, h, s);
      std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4 + 1, 77);
      const uint64_t key = FillFaceFindingImage(frame.layer, fmt, w, h, s, image.data());
      EXPECT_EQ(key, ImageKey(image.data(), w, h, 4 * w));
      EXPECT_EQ(image.back(), 77);  // nothing written past the image
      int w2, h2;
      float s2;
      EXPECT_TRUE(FaceFindingImage(frame.layer, fmt, w2, h2, s2) ==
                  std::vector<uint8_t>(image.begin(), image.end() - 1));
    }
  }
}

TEST(FaceFindingImage, RectanglesMadeAloneMatchTheWholeImageAndNothingElseIsWritten) {
  // Frames shrunk three for two (1920 wide), kept as they are, and shrunk unevenly; rectangles with odd left edges,
  // overlapping ones, ones over the image's edges, and an empty one; each made alone and beside the key (which
  // makes few pixels in the key's own loop, and many the parallel way).
  const Fmt formats[] = {kFmtArgb8, kFmtArgb16, kFmtArgb32f, kFmtBgra8, kFmtBgra32f};
  for (const auto& size : {std::pair<int, int>{1920, 270}, {333, 129}, {2501, 90}}) {
    const int width = size.first, height = size.second;
    const std::vector<uint8_t> rgba = test::RandomRgba(width, height, 11);
    for (Fmt fmt : formats) {
      test::HostFrame frame(rgba, width, height, fmt);
      int w, h;
      float s;
      const std::vector<uint8_t> whole = FaceFindingImage(frame.layer, fmt, w, h, s);
      const std::vector<std::vector<PixelRect>> sets = {
          {{5, 3, 37, 40}},
          {{10, 10, 200, 60}, {150, 30, 301, 90}, {9, 20, 23, 70}},
          {{-20, -5, 50, 20}, {w - 7, h - 3, w + 10, h + 10}},
          {{30, 30, 30, 90}},
          {{0, 0, w, h}},
      };
      for (const std::vector<PixelRect>& rects : sets)
        for (const bool keyed : {false, true}) {
          SCOPED_TRACE(testing::Message() << width << " x " << height << ", fmt " << fmt << ", " << rects.size()
                                          << " rectangles from x " << rects[0].x0 << (keyed ? ", with the key" : ""));
          std::vector<uint8_t> image(whole.size(), 0x5a);
          uint64_t key = 0;
          MakeFaceFindingPixels(frame.layer, fmt, w, h, s, rects, image.data(), keyed ? &key : nullptr);
          if (keyed) {
            EXPECT_EQ(key, ImageKey(whole.data(), w, h, 4 * w));
          }
          int wrong = 0;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              // Inside a rectangle: the image's pixel. Up to three columns to its left: either. Elsewhere: untouched.
              int where = 0;  // 0 outside, 1 within three columns left of a rectangle, 2 inside
              for (const PixelRect& r : rects)
                if (y >= r.y0 && y < r.y1 && x < r.x1 && r.x0 < r.x1)
                  where = std::max(where, x >= r.x0 ? 2 : x >= r.x0 - 3);
              const size_t at = (static_cast<size_t>(y) * w + x) * 4;
              const bool made = std::memcmp(&image[at], &whole[at], 4) == 0;
              const bool untouched =
                  image[at] == 0x5a && image[at + 1] == 0x5a && image[at + 2] == 0x5a && image[at + 3] == 0x5a;
              const bool ok = where == 2 ? made : where == 1 ? made || untouched : untouched;
              if (!ok && ++wrong <= 3) ADD_FAILURE() << x << "," << y;
            }
          EXPECT_EQ(wrong, 0);
        }
    }
  }
}

TEST(FaceFindingImage, TrackedFramesGetTheKeyAndBeginTheirCropsBesideThePixels) {
  // A tracked frame makes the reaches of two faces' crops with the key, and begins those crops meanwhile; a face
  // without a crop to begin sits between them. Frames shrunk three for two, kept as they are, and small.
  const Fmt formats[] = {kFmtArgb8, kFmtArgb16, kFmtArgb32f, kFmtBgra8, kFmtBgra32f};
  for (const auto& size : {std::pair<int, int>{1920, 1080}, {1280, 720}, {333, 129}}) {
    const int width = size.first, height = size.second;
    const std::vector<uint8_t> rgba = test::RandomRgba(width, height, 13);
    for (Fmt fmt : formats) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << ", fmt " << fmt);
      test::HostFrame frame(rgba, width, height, fmt);
      int w, h;
      float s;
      const std::vector<uint8_t> whole = FaceFindingImage(frame.layer, fmt, w, h, s);
      const FaceBox boxes[2] = {{w / 2.0f, h / 2.0f, w / 6.0f, 0.2f}, {w / 5.0f, h / 3.0f, w / 8.0f, -0.3f}};
      std::vector<PixelRect> rects;
      std::vector<BegunCrop> crops(3);
      std::vector<std::vector<float>> inputs(2, std::vector<float>(kCropValues, -7.0f));
      for (int k = 0; k < 2; ++k) {
        rects.push_back(CropReach(CropTransform(boxes[k]), w, h));
        crops[2 * k] = {boxes[k], CropSteps{InvertAffine(CropTransform(boxes[k])), inputs[k].data()}};
      }
      std::vector<uint8_t> image(whole.size(), 0x5a);
      uint64_t key = 0;
      MakeFaceFindingPixels(frame.layer, fmt, w, h, s, rects, image.data(), &key, &crops);
      EXPECT_EQ(key, ImageKey(whole.data(), w, h, 4 * w));
      EXPECT_EQ(crops[1].steps.input, nullptr);
      // Large frames leave room for a good part of the first crop beside the key.
      if (width >= 1280) {
        EXPECT_GT(crops[0].steps.row, 64);
      }
      const Img made{image.data(), w, h, 4 * w}, all{whole.data(), w, h, 4 * w};
      for (int k = 0; k < 2; ++k) {
        MeshInputFinish(made, crops[2 * k].steps);
        std::vector<float> want(kCropValues);
        MeshInput(all, crops[2 * k].steps.toImage, want.data());
        EXPECT_EQ(std::memcmp(inputs[k].data(), want.data(), kCropValues * sizeof(float)), 0) << "crop " << k;
      }
    }
  }
}

TEST(FindFaces, FramesUnder64PixelsHaveNoFacesAndNoSearch) {
  for (const auto& size : {std::pair<int, int>{63, 1080}, {1080, 63}, {0, 0}}) {
    const std::vector<uint8_t> rgba = test::RandomRgba(std::max(size.first, 1), std::max(size.second, 1), 1);
    test::HostFrame frame(rgba, size.first, size.second, kFmtArgb8);
    uint64_t hash = 12345;
    EXPECT_TRUE(FindFaces(frame.layer, kFmtArgb8, &hash, nullptr, true).empty());
    EXPECT_EQ(hash, 12345u);  // face finding was never asked
  }
}

}  // namespace
}  // namespace brivana
