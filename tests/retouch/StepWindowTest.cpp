// The windows the local eye, mouth and makeup steps work in: a mask blurred in its window and a crop plane blurred
// on a window agree with the blur of the whole crop where the steps read them, for small sigmas and for the large
// ones that go through the whole crop.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/retouch/Blur.h"
#include "plugin/retouch/StepTools.h"
#include "retouch/PlaneRefs.h"

namespace brivana {
namespace {

using namespace steps;

TEST(StepWindow, WindowAroundGrowsClampsAndSkipsWhatIsNotANumber) {
  const std::vector<Pt> a = {{10.5f, 20.2f}, {30.1f, 25}}, b = {{NAN, 3}, {-50, 90}};
  Window w = WindowAround({&a}, 2, 100, 100);
  EXPECT_EQ(w.x0, 8);
  EXPECT_EQ(w.y0, 18);
  EXPECT_EQ(w.x0 + w.w - 1, 32);
  EXPECT_EQ(w.y0 + w.h - 1, 27);
  w = WindowAround({&a, &b}, 2, 100, 60);
  EXPECT_EQ(w.x0, 0);
  EXPECT_EQ(w.y0 + w.h, 60);
  const std::vector<Pt> far = {{500, 500}};
  EXPECT_TRUE(WindowAround({&far}, 2, 100, 100).Empty());
  const std::vector<Pt> none;
  EXPECT_TRUE(WindowAround({&none}, 2, 100, 100).Empty());
}

TEST(StepWindow, WindowedBlursAgreeWithTheWholeCropBlur) {
  const int cw = 300, ch = 260;
  const test::Plane image = test::RandomPlane(cw, ch, 5);
  for (float sigma : {0.7f, 3.0f, 7.9f, 12.0f}) {
    SCOPED_TRACE(sigma);
    // A mask on a small square, zero elsewhere; its window leaves the blur's reach around it, except where it
    // meets the crop's left edge.
    const std::vector<Pt> square = {{2, 100}, {40, 140}};
    const Window win = WindowAround({&square}, static_cast<float>(2 * BlurReach(sigma) + 1), cw, ch);
    ASSERT_EQ(win.x0, 0);
    test::Plane full(static_cast<size_t>(cw) * ch, 0.0f);
    std::vector<float> mask(win.Size(), 0.0f);
    for (int y = 100; y < 140; ++y)
      for (int x = 2; x < 40; ++x) {
        const float v = image[static_cast<size_t>(y) * cw + x];
        full[static_cast<size_t>(y) * cw + x] = v;
        mask[static_cast<size_t>(y - win.y0) * win.w + (x - win.x0)] = v;
      }
    BlurMaskInWindow(ViewOf(mask, win), win, cw, ch, sigma);
    const test::Plane fullBlur = Blurred(ViewOf(full, cw, ch), sigma);
    const std::vector<float> lumaBlur = BlurCropInWindow(ViewOf(image, cw, ch), win, sigma);
    const test::Plane imageBlur = Blurred(ViewOf(image, cw, ch), sigma);
    const int inner = BlurReach(sigma);
    float maskErr = 0, lumaErr = 0;
    for (int y = 0; y < win.h; ++y)
      for (int x = 0; x < win.w; ++x) {
        const size_t i = static_cast<size_t>(y) * win.w + x, c = win.CropIndex(x, y, cw);
        maskErr = std::fmax(maskErr, std::fabs(mask[i] - fullBlur[c]));
        // The plane's blur is exact away from the window's inner edges (the crop's own edge is one of them here).
        const bool nearEdge = y < inner || y >= win.h - inner || x >= win.w - inner;
        if (!nearEdge) lumaErr = std::fmax(lumaErr, std::fabs(lumaBlur[i] - imageBlur[c]));
      }
    EXPECT_LT(maskErr, 1e-5f);
    EXPECT_LT(lumaErr, 1e-5f);
    // Nothing of the mask's blur lies outside the window.
    double outside = 0;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        if (x >= win.x0 && x < win.x0 + win.w && y >= win.y0 && y < win.y0 + win.h) continue;
        outside += fullBlur[static_cast<size_t>(y) * cw + x];
      }
    EXPECT_LT(outside, 1e-3);
  }
}

}  // namespace
}  // namespace brivana
