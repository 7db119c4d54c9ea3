// Every Look preset rendered on sample photographs through the compositor, with the faces face finding gives. Each
// render must change the faces and nothing else; the before and after pictures are written side by side to
// <build>/bin/retouch-looks/ for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugin/retouch/FaceGeometry.h"
#include "retouch/RenderedFrame.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#if __has_include(<stb/stb_image_write.h>)
#include <stb/stb_image_write.h>
#define BRIVANA_TEST_PNG 1
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace brivana {
namespace {

using testing::FacesOf;
using testing::LookSettings;
using testing::PhotoFrame;
using testing::Render;

// Before on the left, after on the right, as an RGB PNG: the part r of both frames. False when it cannot be
// written.
bool WriteBeforeAfter(const test::Frame& before, const test::Frame& after, const CropRect& r, const std::string& path) {
#if BRIVANA_TEST_PNG
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  std::vector<unsigned char> rgb(static_cast<size_t>(2 * w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      float c[3];
      (x < w ? before : after).Get(r.x0 + x % w, r.y0 + y, c[0], c[1], c[2]);
      for (int k = 0; k < 3; ++k) {
        rgb[(static_cast<size_t>(y) * 2 * w + x) * 3 + k] =
            static_cast<unsigned char>(std::lround(std::fmin(std::fmax(c[k], 0.0f), 1.0f) * 255));
      }
    }
  return stbi_write_png(path.c_str(), 2 * w, h, 3, rgb.data(), 2 * w * 3) != 0;
#else
  (void)before;
  (void)after;
  (void)r;
  (void)path;
  return true;
#endif
}

std::string OutputFolder() {
  const std::string dir = std::string(BRIVANA_BIN_DIR) + "/retouch-looks";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

struct LookCase {
  int32_t look;
  const char* name;
};
const LookCase kLooks[] = {{kLookNatural, "natural"},     {kLookSoftGlam, "soft-glam"}, {kLookMen, "men"},
                           {kLookInterview, "interview"}, {kLookBeautyAd, "beauty-ad"}, {kLookResetAll, "reset-all"}};

// Renders the photo with the settings, checks that only the faces' region boxes changed and that they did, and
// writes the picture.
void RenderAndCheck(const std::string& photo, const Settings& s, const std::string& name) {
  SCOPED_TRACE(photo + " " + name);
  const test::Frame src = PhotoFrame(photo);
  ASSERT_GT(src.layer.width, 1) << "cannot read " << photo;
  const std::vector<Face> faces = FacesOf(src);
  ASSERT_FALSE(faces.empty());
  const test::Frame out = Render(src, s, faces);
  std::vector<CropRect> rects;
  for (const Face& f : faces) {
    const RegionBox b = FaceRegionBox(f, s);
    const float box[4] = {b.x0, b.y0, b.x1, b.y1};
    rects.push_back(CropRectOf(box, src.layer.width, src.layer.height));
  }
  int outside = 0, inside = 0;
  for (int y = 0; y < src.layer.height; ++y)
    for (int x = 0; x < src.layer.width; ++x) {
      bool in = false;
      for (const CropRect& r : rects) in = in || (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1);
      const bool same = out.SamePixel(src, x, y);
      (in ? inside : outside) += !same;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 1000);
  const std::string stem = photo.substr(0, photo.rfind('.'));
  const std::string path = OutputFolder() + "/" + stem + "-" + name + ".png";
  EXPECT_TRUE(WriteBeforeAfter(src, out, {0, 0, src.layer.width, src.layer.height}, path)) << path;
  // And a close-up of the first face's region.
  const std::string closeUp = OutputFolder() + "/" + stem + "-" + name + "-face.png";
  EXPECT_TRUE(WriteBeforeAfter(src, out, rects.front(), closeUp)) << closeUp;
  std::printf("wrote %s and %s\n", path.c_str(), closeUp.c_str());
}

TEST(LooksOnPhotos, EveryLookRendersTheLargeFace) {
  for (const LookCase& c : kLooks) RenderAndCheck("obama-1080p.jpg", LookSettings(c.look), c.name);
}

TEST(LooksOnPhotos, BeautyAdOnSeveralSmallFaces) {
  RenderAndCheck("two_people.jpg", LookSettings(kLookBeautyAd), "beauty-ad");
  RenderAndCheck("obama_and_biden.jpg", LookSettings(kLookBeautyAd), "beauty-ad");
}

TEST(LooksOnPhotos, FullMakeupAndColours) {
  // Not a preset: every eye, mouth and makeup item well up, for a person to judge the painted makeup.
  Settings s = LookSettings(kLookBeautyAd);
  s.lips = 0.7f;
  s.lipGloss = 0.7f;
  s.blush = 0.6f;
  s.contour = 0.7f;
  s.highlight = 0.7f;
  s.brows = 0.7f;
  s.eyeshadow = 0.8f;
  s.eyeliner = 0.9f;
  s.lashes = 0.9f;
  s.eyeColor = 0.8f;
  s.teethWhitening = 0.8f;
  RenderAndCheck("obama-1080p.jpg", s, "full-makeup");
  RenderAndCheck("two_people.jpg", s, "full-makeup");
}

}  // namespace
}  // namespace brivana
