// Crop geometry and the Face record built from a mesh, without a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "plugin/faces/Mesh.h"

namespace brivana {
namespace {

constexpr float kPi = 3.14159265f;

Pt Rotate(Pt p, Pt about, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), dx = p.x - about.x, dy = p.y - about.y;
  return {about.x + dx * c - dy * s, about.y + dx * s + dy * c};
}

// A mesh with every point distinct, eyes level (33 left of 263), spread over a w x h rectangle at (cx, cy) that is
// then turned by angle. The points crowd towards one corner so that their centroid is not the rectangle's centre.
std::vector<Pt> TestMesh(float cx, float cy, float w, float h, float angle) {
  std::vector<Pt> m(kMeshPoints);
  for (int i = 0; i < kMeshPoints; ++i) {
    const float u = std::pow((i % 22) / 21.0f, 2.0f), v = std::pow((i / 22) / 21.0f, 2.0f);
    m[i] = {cx - w / 2 + u * w, cy - h / 2 + v * h};
  }
  m[33] = {cx - w / 4, cy - h / 8};
  m[263] = {cx + w / 4, cy - h / 8};
  for (Pt& p : m) p = Rotate(p, {cx, cy}, angle);
  return m;
}

TEST(CropTransform, PutsTheBoxOnTheCropAndInvertsExactly) {
  const FaceBox box{300, 200, 128, 0.5f};
  const Affine m = CropTransform(box);
  const Pt centre = ApplyAffine(m, {300, 200});
  EXPECT_NEAR(centre.x, 128, 1e-3);
  EXPECT_NEAR(centre.y, 128, 1e-3);
  // Half a side along the eye line lands on the crop's right edge; half a side across it on the bottom edge.
  const Pt right = ApplyAffine(m, {300 + 64 * std::cos(0.5f), 200 + 64 * std::sin(0.5f)});
  EXPECT_NEAR(right.x, 256, 1e-3);
  EXPECT_NEAR(right.y, 128, 1e-3);
  const Pt down = ApplyAffine(m, {300 - 64 * std::sin(0.5f), 200 + 64 * std::cos(0.5f)});
  EXPECT_NEAR(down.x, 128, 1e-3);
  EXPECT_NEAR(down.y, 256, 1e-3);

  const Affine back = InvertAffine(m);
  for (Pt p : {Pt{0, 0}, Pt{255.5f, 3}, Pt{17, 240}}) {
    const Pt q = ApplyAffine(m, ApplyAffine(back, p));
    EXPECT_NEAR(q.x, p.x, 1e-3);
    EXPECT_NEAR(q.y, p.y, 1e-3);
  }
}

TEST(BoxOfDetection, CentresOnTheBoxAndTurnsToTheEyes) {
  Detection d;
  d.x = 10, d.y = 20, d.w = 40, d.h = 60;
  d.kps[0] = {20, 40};
  d.kps[1] = {40, 60};
  const FaceBox b = BoxOfDetection(d);
  EXPECT_FLOAT_EQ(b.cx, 30);
  EXPECT_FLOAT_EQ(b.cy, 50);
  EXPECT_FLOAT_EQ(b.size, 90);
  EXPECT_FLOAT_EQ(b.angle, kPi / 4);
}

TEST(BoxFromMesh, MeasuresTheTurnedExtent) {
  struct Case {
    float w, h, angle;
  };
  for (const Case& c : {Case{120, 80, 0.0f}, Case{80, 120, 0.0f}, Case{120, 80, 0.7f}, Case{80, 130, -2.5f}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " turned " << c.angle);
    const FaceBox b = BoxFromMesh(TestMesh(400, 300, c.w, c.h, c.angle));
    EXPECT_NEAR(b.size, 1.5f * std::max(c.w, c.h), 1e-2);
    EXPECT_NEAR(b.angle, c.angle, 1e-4);
    EXPECT_NEAR(b.cx, 400, 1e-2);  // the extent's centre, not the (off-centre) centroid
    EXPECT_NEAR(b.cy, 300, 1e-2);
  }
}

void ExpectPoints(const std::vector<Pt>& got, const std::vector<Pt>& mesh, std::initializer_list<int> indices) {
  ASSERT_EQ(got.size(), indices.size());
  size_t i = 0;
  for (int index : indices) {
    EXPECT_EQ(got[i].x, mesh[index].x) << "point " << i << " should be landmark " << index;
    EXPECT_EQ(got[i].y, mesh[index].y) << "point " << i << " should be landmark " << index;
    ++i;
  }
}

TEST(FaceFromMesh, FillsTheSetsAndSwapsEyesOfAnUpsideDownFace) {
  for (const float angle : {0.3f, kPi - 0.2f}) {
    const bool swapped = angle > kPi / 2;
    SCOPED_TRACE(swapped ? "upside down" : "upright");
    const std::vector<Pt> m = TestMesh(500, 400, 100, 120, angle);
    ASSERT_EQ(m[33].x > m[263].x, swapped);
    const Face f = FaceFromMesh(m);

    ExpectPoints(f.jaw, m, {356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
                            148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127});
    ExpectPoints(f.outerLips, m,
                 {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185});
    ExpectPoints(f.innerLips, m,
                 {78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 415, 310, 311, 312, 13, 82, 81, 80, 191});
    ExpectPoints(f.nose, m, {168, 6, 197, 195, 5, 4, 1, 2, 98, 327, 64, 294, 48, 278});
    const auto e33 = {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7};
    const auto e263 = {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249};
    const auto b33 = {70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
    const auto b263 = {300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
    ExpectPoints(f.leftEye, m, swapped ? e263 : e33);
    ExpectPoints(f.rightEye, m, swapped ? e33 : e263);
    ExpectPoints(f.leftBrow, m, swapped ? b263 : b33);
    ExpectPoints(f.rightBrow, m, swapped ? b33 : b263);
    ExpectPoints(f.leftIris, m, {swapped ? 473 : 468});
    ExpectPoints(f.rightIris, m, {swapped ? 468 : 473});
    // Whichever way up, the left eye is the one whose outer corner is further left in the image.
    EXPECT_LT(f.leftEye[0].x, f.rightEye[0].x);

    ASSERT_EQ(f.mesh.size(), m.size());
    EXPECT_EQ(f.mesh[477].x, m[477].x);
    const FaceBox b = BoxFromMesh(m);
    EXPECT_EQ(f.box.cx, b.cx);
    EXPECT_EQ(f.box.size, b.size);
    EXPECT_EQ(f.box.angle, b.angle);
  }
}

// MeshInput on the given path against SampleBilinear / 255 at every crop pixel centre, bit for bit.
void ExpectCropIsTheSampler(MeshInputPath path, const Img& img, const Affine& toImage) {
  std::vector<float> input(kCropValues + 1, -7.0f);
  MeshInputOn(path, img, toImage, input.data());
  int mismatches = 0;
  for (int row = 0; row < kCropSide; ++row)
    for (int col = 0; col < kCropSide; ++col) {
      const Pt p = ApplyAffine(toImage, {col + 0.5f, row + 0.5f});
      const std::array<float, 3> v = SampleBilinear(img, p.x, p.y);
      for (int k = 0; k < 3; ++k) {
        const float want = v[k] / 255.0f, got = input[(row * kCropSide + col) * 3 + k];
        if (std::memcmp(&want, &got, sizeof want) != 0 && ++mismatches <= 3)
          ADD_FAILURE() << "crop " << col << "," << row << " channel " << k << ": " << got << " for " << want;
      }
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(input.back(), -7.0f);  // nothing written past the crop
}

// An image of random bytes with rows of `stride` bytes, held in px.
Img RandomImage(int w, int h, int stride, unsigned seed, std::vector<uint8_t>& px) {
  px.resize(static_cast<size_t>(stride) * h);
  std::mt19937 rng(seed);
  for (auto& v : px) v = static_cast<uint8_t>(rng());
  return Img{px.data(), w, h, stride};
}

std::string PathName(MeshInputPath path) { return path == MeshInputPath::kAvx2 ? "Avx2" : "Sse2"; }

// Every path MeshInput may take, each tested on its own; those this processor lacks are skipped.
class MeshInputOnPath : public testing::TestWithParam<MeshInputPath> {
 protected:
  void SetUp() override {
    if (!HasMeshInputPath(GetParam()))
      GTEST_SKIP() << "this processor or build cannot run the " << PathName(GetParam()) << " path";
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, MeshInputOnPath, testing::Values(MeshInputPath::kSse2, MeshInputPath::kAvx2),
                         [](const testing::TestParamInfo<MeshInputPath>& info) { return PathName(info.param); });

TEST_P(MeshInputOnPath, IsTheBilinearSampleOfEveryCropPixelDividedBy255) {
  // An odd-sized image with padded rows: a turned face inside, faces across each border and corner, an enlarging
  // and a shrinking crop, a crop wholly outside, a mirrored map and a degenerate box.
  std::vector<uint8_t> px;
  const Img img = RandomImage(97, 61, 97 * 4 + 20, 5, px);
  struct Case {
    FaceBox box;
    bool mirror;
  };
  for (const Case& c :
       {Case{{48, 30, 40, 0.3f}, false}, Case{{2, 3, 30, -0.8f}, false}, Case{{95, 59, 25, 2.9f}, false},
        Case{{50, 0, 70, 0.0f}, false}, Case{{0, 30, 12, 1.2f}, false}, Case{{48, 30, 400, 0.05f}, false},
        Case{{500, -300, 20, 0.0f}, false}, Case{{40, 25, 33, 0.7f}, true}, Case{{40, 25, 0, 0.0f}, false}}) {
    SCOPED_TRACE(testing::Message() << c.box.cx << ", " << c.box.cy << " size " << c.box.size << " turned "
                                    << c.box.angle << (c.mirror ? " mirrored" : ""));
    Affine toImage = InvertAffine(CropTransform(c.box));
    if (c.mirror) toImage.a = -toImage.a, toImage.c = -toImage.c, toImage.tx += 60;
    ExpectCropIsTheSampler(GetParam(), img, toImage);
  }
}

TEST_P(MeshInputOnPath, CropsMadeInStepsAndFinishedAreTheWholeCrop) {
  // A turned crop across the image's corner (border pixels in many steps), cut after no step, one, a part of a
  // row, a whole row, most of the crop and all of it; steps past the end change nothing.
  std::vector<uint8_t> px;
  const Img img = RandomImage(97, 61, 97 * 4 + 12, 9, px);
  const Affine toImage = InvertAffine(CropTransform({80, 10, 50, 0.4f}));
  std::vector<float> whole(kCropValues);
  MeshInputOn(GetParam(), img, toImage, whole.data());
  constexpr int kStepsPerRow = kCropSide / kCropStepPixels;
  for (const int steps :
       {0, 1, 5, kStepsPerRow, kStepsPerRow * 200 + 3, kStepsPerRow * kCropSide, kStepsPerRow * kCropSide + 10}) {
    SCOPED_TRACE(testing::Message() << steps << " steps");
    std::vector<float> input(kCropValues + 1, -7.0f);
    CropSteps crop{toImage, input.data()};
    for (int i = 0; i < steps; ++i) MeshInputStepOn(GetParam(), img, crop);
    const int made = std::min(steps, kStepsPerRow * kCropSide) * kCropStepPixels;
    EXPECT_EQ(crop.row * kCropSide + crop.column, made);
    // What the steps made is the crop so far, and nothing after it is written yet.
    EXPECT_EQ(std::memcmp(input.data(), whole.data(), made * 3 * sizeof(float)), 0);
    if (made < kCropSide * kCropSide) {
      EXPECT_EQ(input[made * 3], -7.0f);
    }
    MeshInputFinishOn(GetParam(), img, crop);
    EXPECT_EQ(crop.row, kCropSide);
    EXPECT_EQ(std::memcmp(input.data(), whole.data(), kCropValues * sizeof(float)), 0);
    EXPECT_EQ(input.back(), -7.0f);
  }
}

TEST_P(MeshInputOnPath, IsExactNextToPixelCentres) {
  // An 8 x 4 image stretched over the crop, shifted so that every 32nd crop column and 64th crop row lands a few
  // units in the last place beside a pixel centre, on either side: the smallest weights there are (near 2^-46),
  // inside the image and on its borders. Only pixels at odd columns and rows are lit, so next to an unlit centre
  // the sample is the diagonal neighbour's tiny share alone.
  const int w = 8, h = 4;
  std::vector<uint8_t> px(w * h * 4, 0);
  std::mt19937 rng(11);
  for (int y = 1; y < h; y += 2)
    for (int x = 1; x < w; x += 2)
      for (int k = 0; k < 4; ++k) px[(y * w + x) * 4 + k] = static_cast<uint8_t>(rng() | 1);
  const Img img{px.data(), w, h, w * 4};
  for (const float off : {1e-7f, -1e-7f, 4e-8f}) {
    SCOPED_TRACE(testing::Message() << "off by " << off);
    Affine toImage;
    toImage.a = 1.0f / 32, toImage.d = 1.0f / 64;
    toImage.tx = 0.5f - 0.5f / 32 + off;
    toImage.ty = 0.5f - 0.5f / 64 + off;
    ExpectCropIsTheSampler(GetParam(), img, toImage);
  }
}

}  // namespace
}  // namespace brivana
