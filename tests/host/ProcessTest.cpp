#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/FaceFixtures.h"
#include "host/TestFrames.h"
#include "plugin/host/DrawDigit.h"
#include "plugin/host/Process.h"
#include "plugin/retouch/ColorLooks.h"
#include "plugin/retouch/Crop.h"
#include "plugin/retouch/FaceGeometry.h"

namespace brivana {
namespace {

using test::DrawnFace;
using test::Frame;

// Skin-coloured noise: what the retouch smooths, so a retouched face shows in the pixels.
void FillSkin(Frame& f, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < f.layer.height; ++y)
    for (int x = 0; x < f.layer.width; ++x)
      f.Set(x, y, (200 + noise(rng)) / 255.0f, (150 + noise(rng)) / 255.0f, (125 + noise(rng)) / 255.0f);
}

CropRect RectOf(const Face& face, const Settings& s, int w, int h) {
  const RegionBox b = FaceRegionBox(face, s);
  const float box[4] = {b.x0, b.y0, b.x1, b.y1};
  return CropRectOf(box, w, h);
}

bool Inside(const CropRect& r, int x, int y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

void Composite(const Frame& src, Frame& dst, const Options& o, const std::vector<Face>& faces, const Settings& s = {}) {
  Process(src.layer, dst.layer, src.fmt, s, o, {}, {}, &faces);
}

// ---- DrawDigit ----

// The digit's lit pixels as text, '#' lit, for a frame of w x h drawn with DrawDigit(n, x, y, S).
std::string Drawn(int w, int h, int n, int x, int y, int S) {
  Frame f(w, h, kFmtArgb8);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) f.Set(i, j, 0, 0, 0);
  DrawDigit(f.layer, f.fmt, n, x, y, S, 1, 1, 1);
  std::string text;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      EXPECT_EQ(f.At(i, j)[0], 0xA5) << "alpha written at " << i << "," << j;
      text += f.At(i, j)[1] == 255 ? '#' : '.';
    }
    text += '\n';
  }
  return text;
}

TEST(DrawDigit, TwoAtSixteenPixelsHasTwoPixelStrokesAndTwelveDrawsTwo) {
  const std::string two =
      "..........\n"
      ".########.\n"
      ".########.\n"
      ".......##.\n"
      ".......##.\n"
      ".......##.\n"
      ".......##.\n"
      ".......##.\n"
      ".########.\n"
      ".########.\n"
      ".##.......\n"
      ".##.......\n"
      ".##.......\n"
      ".##.......\n"
      ".##.......\n"
      ".########.\n"
      ".########.\n"
      "..........\n";
  EXPECT_EQ(Drawn(10, 18, 2, 1, 1, 16), two);
  EXPECT_EQ(Drawn(10, 18, 12, 1, 1, 16), two);
  // Clipped at the top-left corner: the same glyph moved up and left by three and five pixels.
  EXPECT_EQ(Drawn(6, 10, 2, -3, -5, 16),
            "...##.\n"
            "...##.\n"
            "#####.\n"
            "#####.\n"
            "......\n"
            "......\n"
            "......\n"
            "......\n"
            "......\n"
            "#####.\n");
}

TEST(DrawDigit, StrokesGrowWithTheSizeFromThreePixels) {
  // Seven at 24 pixels: strokes of 3, the top bar and the right side.
  const std::string seven = Drawn(12, 24, 7, 0, 0, 24);
  std::string expected;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 12; ++x) expected += (y < 3 || x >= 9) ? '#' : '.';
    expected += '\n';
  }
  EXPECT_EQ(seven, expected);
}

// ---- Process ----

TEST(Process, WithoutFacesTheOverlapIsCopiedByteForByteInEveryLayout) {
  for (Fmt fmt : test::kAllFmts) {
    SCOPED_TRACE(fmt);
    Frame src(90, 70, fmt, 12);
    test::FillRandom(src, 3);
    Frame dst(100, 66, fmt, 40);  // wider, shorter, its own row padding
    const Frame before = dst;
    Options o;
    o.showFaceNumbers = true;  // no faces, so no numbers
    Composite(src, dst, o, {});
    const int bpp = BytesPerPixel(fmt);
    for (int y = 0; y < 66; ++y) {
      EXPECT_EQ(std::memcmp(dst.At(0, y), src.At(0, y), static_cast<size_t>(90 * bpp)), 0) << "row " << y;
      EXPECT_EQ(std::memcmp(dst.At(90, y), before.At(90, y), static_cast<size_t>(10 * bpp + 40)), 0) << "row " << y;
    }
  }
}

TEST(Process, WithoutFacesAFilterGradesTheCopy) {
  for (Fmt fmt : {kFmtArgb8, kFmtArgb32f, kFmtBgra8}) {
    Frame src(80, 64, fmt);
    test::FillRandom(src, 5);
    Frame dst(80, 64, fmt);
    Options o;
    o.filter = 4;  // Vintage
    o.filterAmount = 0.7f;
    Composite(src, dst, o, {});
    Frame expected = src;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 80; ++x) {
        float r, g, b;
        src.Get(x, y, r, g, b);
        applyFilter(4, 0.7f, r, g, b);
        expected.Set(x, y, r, g, b);
      }
    EXPECT_EQ(dst.bytes, expected.bytes) << fmt;
    EXPECT_NE(dst.bytes, src.bytes);
  }
}

TEST(Process, FramesUnderSixtyFourPixelsGetThePlainCopy) {
  for (auto [w, h] : {std::pair{63, 200}, std::pair{200, 63}}) {
    Frame src(w, h, kFmtArgb8);
    FillSkin(src, 9);
    Frame dst(w, h, kFmtArgb8);
    Options o;
    o.filter = 1;
    o.showFaceNumbers = true;
    Composite(src, dst, o, {DrawnFace(w / 2.0f, h / 2.0f, 40)});
    EXPECT_EQ(dst.bytes, src.bytes) << w << " x " << h;
  }
}

TEST(Process, ApplyToFaceThreeOfTwoRetouchesNothingAndNumbersBothGrey) {
  Frame src(400, 300, kFmtArgb8);
  FillSkin(src, 11);
  Frame dst(400, 300, kFmtArgb8);
  Options o;
  o.applyTo = 3;
  o.showFaceNumbers = true;
  // Handed in right face first: the numbers follow the left-to-right order.
  Composite(src, dst, o, {DrawnFace(300, 170, 120), DrawnFace(100, 170, 120)});
  int grey = 0, black = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      if (dst.SamePixel(src, x, y)) continue;
      const uint8_t* p = dst.At(x, y);
      if (p[1] == 153 && p[2] == 153 && p[3] == 153) {
        ++grey;
      } else if (p[1] == 0 && p[2] == 0 && p[3] == 0) {
        ++black;
      } else {
        ADD_FAILURE() << "pixel " << x << "," << y << " changed to something other than a number";
        return;
      }
    }
  EXPECT_GT(grey, 100);
  EXPECT_GT(black, 100);
  // Face 1 (left, jaw 40..160, brows from y 139.4): J 36, N 91, L 67, outline K 3; its "1" is the right-hand bars.
  EXPECT_EQ(dst.At(106, 70)[1], 153);  // front stroke x 105..108
  EXPECT_EQ(dst.At(104, 70)[1], 0);    // outline column beside it
  EXPECT_TRUE(dst.SamePixel(src, 95, 70));
  // Face 2's "2" has a top bar from x 291.
  EXPECT_EQ(dst.At(295, 68)[1], 153);
}

TEST(Process, OverlappingFacesAreBothReadFromTheInputAndTheRightOneWinsTheOverlap) {
  for (Fmt fmt : {kFmtArgb8, kFmtArgb16}) {
    SCOPED_TRACE(fmt);
    Frame src(400, 340, fmt);
    FillSkin(src, 21);
    const std::vector<Face> faces = {DrawnFace(240, 150, 140), DrawnFace(160, 150, 140)};
    Options all, left, right;
    left.applyTo = 1;
    right.applyTo = 2;
    Frame both(400, 340, fmt), onlyLeft(400, 340, fmt), onlyRight(400, 340, fmt);
    Composite(src, both, all, faces);
    Composite(src, onlyLeft, left, faces);
    Composite(src, onlyRight, right, faces);
    const CropRect l = RectOf(faces[1], Settings{}, 400, 340), r = RectOf(faces[0], Settings{}, 400, 340);
    ASSERT_LT(r.x0, l.x1);  // the rectangles do overlap
    int leftChangedInOverlap = 0, mismatches = 0;
    for (int y = 0; y < 340; ++y)
      for (int x = 0; x < 400; ++x) {
        const Frame& expected = Inside(r, x, y) ? onlyRight : Inside(l, x, y) ? onlyLeft : src;
        if (!both.SamePixel(expected, x, y)) ++mismatches;
        if (Inside(r, x, y) && Inside(l, x, y) && !onlyLeft.SamePixel(src, x, y)) ++leftChangedInOverlap;
      }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(leftChangedInOverlap, 1000);  // else the test could not tell which face was read from where
  }
}

TEST(Process, AFaceClippedByTheFrameEdgeIsRetouchedFromSixteenPixelsOn) {
  // Float frames: the colour conversion there and back changes low bits, so a crop written back shows even where
  // the retouch itself changes nothing.
  const Face face = DrawnFace(200, 200, 100);
  const CropRect full = RectOf(face, Settings{}, 100000, 100000);
  ASSERT_GE(full.x0, 64);
  ASSERT_GE(full.y0, 64);
  struct Case {
    bool alongX;
    int keep;  // pixels of the box left inside the frame
    bool written;
  } cases[] = {{true, 16, true}, {true, 15, false}, {false, 16, true}, {false, 15, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.alongX ? "width " : "height ") + std::to_string(c.keep));
    const int w = c.alongX ? full.x0 + c.keep : 400, h = c.alongX ? 400 : full.y0 + c.keep;
    Frame src(w, h, kFmtArgb32f);
    test::FillRandom(src, 31);
    Frame dst(w, h, kFmtArgb32f);
    Composite(src, dst, Options{}, {face});
    int changed = 0, strays = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (dst.SamePixel(src, x, y)) continue;
        ++changed;
        if (x < full.x0 || y < full.y0) ++strays;
      }
    EXPECT_EQ(strays, 0);
    if (c.written) {
      EXPECT_GT(changed, 0);
    } else {
      EXPECT_EQ(changed, 0);
    }
  }
}

TEST(Process, FloatValuesAboveWhiteStayOutsideFacesAndComeBackUnclampedInside) {
  Frame src(300, 300, kFmtBgra32f);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) src.Set(x, y, 1.5f, 1.25f, 2.0f);
  Frame dst(300, 300, kFmtBgra32f);
  const Face face = DrawnFace(150, 140, 110);
  Composite(src, dst, Options{}, {face});
  const CropRect rect = RectOf(face, Settings{}, 300, 300);
  ASSERT_GT(rect.x1 - rect.x0, 15);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      if (!Inside(rect, x, y)) {
        ASSERT_TRUE(dst.SamePixel(src, x, y)) << x << "," << y;
        continue;
      }
      float r, g, b;
      dst.Get(x, y, r, g, b);
      ASSERT_GT(r, 1.0f) << x << "," << y;
      ASSERT_GT(b, 1.0f) << x << "," << y;
    }
  // A corner of the crop, beyond the skin: the values come back as they were, within the conversions' rounding.
  float r, g, b;
  dst.Get(rect.x0, rect.y0, r, g, b);
  EXPECT_NEAR(r, 1.5f, 1e-4f);
  EXPECT_NEAR(g, 1.25f, 1e-4f);
  EXPECT_NEAR(b, 2.0f, 1e-4f);
  EXPECT_EQ(dst.At(rect.x0, rect.y0)[12], src.At(rect.x0, rect.y0)[12]);  // alpha bytes untouched
}

TEST(Process, NaNAndInfinitiesComeBackWhereTheyWereAndLeaveEveryOtherPixelAsWithoutThem) {
  // One non-finite host value must not reach the box sums and mask-weighted products of the retouch, nor the
  // filter: its pixel comes back bit for bit, and every other pixel as if the frame had held an ordinary value
  // there (the mean of its eight neighbours, which is what the retouch is given in its place).
  Settings s;
  s.smooth = 0.8f;
  s.brightenEyes = 0.5f;
  s.whitenEyes = 0.5f;
  s.blush = 0.5f;
  s.slimFace = 0.3f;
  s.enlargeEyes = 0.3f;
  Options o;
  o.filter = 3;
  o.filterAmount = 0.5f;
  const Face face = DrawnFace(100, 90, 100);
  const std::vector<Face> faces{face};
  const CropRect rect = RectOf(face, s, 200, 200);
  struct Place {
    const char* what;
    int x, y;
  } places[] = {
      {"background corner of the crop", rect.x0 + 1, rect.y0 + 1},
      {"cheek skin", 72, 98},
      {"left eye", 80, 75},
  };
  // 3e38 is finite, but the retouch's sums of squares would overflow on it just the same.
  const float values[] = {std::nanf(""), INFINITY, -INFINITY, 3e38f, -3e38f};
  for (Fmt fmt : {kFmtArgb32f, kFmtBgra32f}) {
    Frame clean(200, 200, fmt);
    FillSkin(clean, 7);
    for (const Place& p : places) {
      // The frame with the neighbours' mean at the place, and its retouch.
      Frame plain(clean);
      float mean[3] = {0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          float c[3];
          clean.Get(p.x + dx, p.y + dy, c[0], c[1], c[2]);
          for (int k = 0; k < 3; ++k) mean[k] += c[k] / 8;
        }
      plain.Set(p.x, p.y, mean[0], mean[1], mean[2]);
      Frame plainOut(plain);
      Process(plain.layer, plainOut.layer, fmt, s, o, {}, {}, &faces);
      for (float v : values) {
        SCOPED_TRACE(std::string(p.what) + " holding " + std::to_string(v) + (fmt == kFmtBgra32f ? " BGRA" : " ARGB"));
        Frame src(clean);
        float r, g, b;
        src.Get(p.x, p.y, r, g, b);
        src.Set(p.x, p.y, v, g, v);
        Frame dst(src);
        Process(src.layer, dst.layer, fmt, s, o, {}, {}, &faces);
        EXPECT_TRUE(dst.SamePixel(src, p.x, p.y));
        int nonFinite = 0;
        float worst = 0;
        for (int y = 0; y < 200; ++y)
          for (int x = 0; x < 200; ++x) {
            if (x == p.x && y == p.y) continue;
            float a[3], c[3];
            dst.Get(x, y, a[0], a[1], a[2]);
            plainOut.Get(x, y, c[0], c[1], c[2]);
            for (int k = 0; k < 3; ++k) {
              if (!std::isfinite(a[k])) {
                ++nonFinite;
              } else {
                worst = std::max(worst, std::fabs(a[k] - c[k]));
              }
            }
          }
        EXPECT_EQ(nonFinite, 0);
        EXPECT_LT(worst, 1e-4f);
      }
    }
  }
}

TEST(Process, NumbersNearTheTopEdgeAreClampedAndTheTwelfthFaceShowsTwo) {
  // Twelve small faces in a row, brows near the top edge, all retouched: yellow numbers over black outlines.
  Frame src(900, 160, kFmtBgra8);
  FillSkin(src, 41);
  Frame dst(900, 160, kFmtBgra8);
  std::vector<Face> faces;
  for (int i = 0; i < 12; ++i) faces.push_back(DrawnFace(40.0f + 70.0f * static_cast<float>(i), 40, 40));
  Options o;
  o.showFaceNumbers = true;
  Composite(src, dst, o, faces);
  // Face 12: jaw 790..830, J = 12 raised to 16, N = 810 - 4 = 806, L = 29 - 32 clamped to 0, K 2. Its "2" at
  // (806, 0), 8 wide and 16 high: the lower-left bar lit and the lower-right dark, where a "1" is the reverse.
  auto yellow = [&](int x, int y) {
    const uint8_t* p = dst.At(x, y);  // BGRA
    return p[0] == 0 && p[1] == 217 && p[2] == 255;
  };
  auto black = [&](int x, int y) {
    const uint8_t* p = dst.At(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  };
  EXPECT_TRUE(yellow(806, 0));  // the top bar on row 0
  EXPECT_TRUE(yellow(806, 12));
  EXPECT_TRUE(yellow(807, 12));
  EXPECT_FALSE(yellow(812, 12));
  EXPECT_FALSE(black(812, 12));
  // The outline digit starts two pixels further left and above the frame; its top bar is clipped away.
  EXPECT_TRUE(black(804, 12));
  EXPECT_TRUE(black(805, 12));
  EXPECT_FALSE(black(803, 12));
  EXPECT_TRUE(black(810, 16));  // its bottom bar, below the front digit's
  // Face 1's "1": right-hand bars only, at x 42 and 43.
  EXPECT_TRUE(yellow(42, 3));
  EXPECT_TRUE(yellow(43, 12));
  EXPECT_FALSE(yellow(36, 12));
}

// A face whose jaw spans far beyond the frame and whose brows lie far above it (landmarks decoded from a bad model
// output): the number's size and place come out at the ends of the int range, and its top edge, two sizes above
// the brows, must not overflow on the way to being held at 0.
TEST(Process, NumberOfAFaceFarBeyondTheFrameIsPlacedWithoutOverflow) {
  Frame src(96, 96, kFmtArgb8);
  FillSkin(src, 43);
  Frame dst(96, 96, kFmtArgb8);
  Face face = DrawnFace(48, 48, 40);
  face.jaw.front().x = -3e9f;
  face.jaw.back().x = 3e9f;
  for (Pt& p : face.leftBrow) p.y = -3e9f;
  Options o;
  o.applyTo = 2;  // not this face: only its number can change the frame
  o.showFaceNumbers = true;
  Composite(src, dst, o, {face});
  // A "1" a billion pixels tall, centred on the jaw: its bars lie far right of the frame.
  EXPECT_EQ(dst.bytes, src.bytes);
}

}  // namespace
}  // namespace brivana
