// Our PRelu kernel in the real landmark model: the landmarks it gives are the runtime's own, bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/faces/Ort.h"
#include "tests/faces/ClipFaces.h"
#include "tests/faces/FakeRuntime.h"

namespace brivana {
namespace {

TEST(PReluKernelModel, MovingClipsGiveTheRuntimesOwnLandmarksBitForBit) {
  OrtLoader& own = test::NewLoader(BRIVANA_BIN_DIR);
  OrtLoader& plain = test::NewLoader(BRIVANA_BIN_DIR);
  plain.ownKernels = false;
  Ort* ours = GetOrt(own);
  Ort* theirs = GetOrt(plain);
  ASSERT_NE(ours, nullptr) << "the runtime and models belong next to the test program";
  ASSERT_NE(theirs, nullptr);
  ASSERT_NE(ours->kernels, nullptr) << "the runtime did not take our kernel";
  ASSERT_EQ(theirs->kernels, nullptr);

  struct Case {
    const char* sample;
    size_t faces;
  };
  for (const Case& c : {Case{"astronaut.png", 1}, Case{"obama_and_biden.jpg", 3}}) {
    SCOPED_TRACE(c.sample);
    // Two detector rounds and the tracked frames between them, as a render finds faces.
    const std::vector<std::vector<uint8_t>> frames = test::ClipOf(c.sample, 17);
    std::vector<Face> a, b;
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const uint8_t* px = frames[f].data();
      const bool detect = f % 8 == 0;
      const int w = test::kClipWidth, h = test::kClipHeight;
      a = DetectFacesOnnx(own, px, w, h, 4 * w, f ? &a : nullptr, detect);
      b = DetectFacesOnnx(plain, px, w, h, 4 * w, f ? &b : nullptr, detect);
      ASSERT_EQ(a.size(), c.faces);
      ASSERT_TRUE(test::SameFaces(a, b));
    }
    // Crops that hold no face or only part of one run other values through the model; the scores are the same too.
    const Img img{frames.back().data(), test::kClipWidth, test::kClipHeight, 4 * test::kClipWidth};
    for (const float shift : {0.0f, 0.3f, 1.5f, 4.0f}) {
      FaceBox box = a[0].box;
      box.cx += shift * box.size;
      box.size *= 1 + shift;
      std::vector<Pt> pa, pb;
      const float sa = Mesh(ours, img, CropTransform(box), pa), sb = Mesh(theirs, img, CropTransform(box), pb);
      EXPECT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0) << "shift " << shift << ": " << sa << " against " << sb;
      EXPECT_TRUE(test::SameBits(pa, pb)) << "shift " << shift;
    }
  }
}

}  // namespace
}  // namespace brivana
