// Tracking, detection merging and the face-list cache, on the stand-in runtime's toy models: a red square on grey
// is a face whose irises sit at fixed places in the square (see FakeOrt.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "tests/faces/FakeRuntime.h"

namespace brivana {
namespace {

using test::FakeRuntimeFolder;
using test::NewLoader;

struct Square {
  int x, y, side;
};

std::vector<uint8_t> Picture(int w, int h, std::initializer_list<Square> squares) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 128);
  for (const Square& s : squares)
    for (int y = s.y; y < s.y + s.side; ++y)
      for (int x = s.x; x < s.x + s.side; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = 255, p[1] = 0, p[2] = 0;
      }
  return px;
}

// Where the toy landmark model puts the left iris of a square. The squares of these tests are placed so that every
// tile sees either none of a square or at least 0.3 of it, so partial views merge into the whole in suppression.
Pt LeftIris(const Square& s) { return {s.x + 0.32f * s.side, s.y + 0.4f * s.side}; }

class FaceFindingTest : public testing::Test {
 protected:
  void Load(const FakeOrtConfig& config = {}) {
    folder = std::make_unique<FakeRuntimeFolder>(config);
    loader = &NewLoader(folder->str());
    testing::internal::CaptureStderr();  // the loader's log line
    ASSERT_NE(GetOrt(*loader), nullptr);
    testing::internal::GetCapturedStderr();
  }
  std::vector<Face> Find(const std::vector<uint8_t>& px, const std::vector<Face>* prev, bool detect) {
    return DetectFacesOnnx(*loader, px.data(), kW, kH, kW * 4, prev, detect);
  }
  int64_t DetectorRuns() { return folder->Stats().detectorRuns; }
  int64_t LandmarkRuns() { return folder->Stats().landmarkRuns; }

  static constexpr int kW = 320, kH = 240;
  static constexpr int kPasses = 7;  // 320 x 240: the whole image and 3 x 2 tiles
  std::unique_ptr<FakeRuntimeFolder> folder;
  OrtLoader* loader = nullptr;
};

void ExpectNear(Pt got, Pt want, float tolerance) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
}

TEST_F(FaceFindingTest, TracksWithoutTheDetectorUntilAFaceIsLost) {
  Load();
  const Square a{60, 50, 60};
  const std::vector<Face> first = Find(Picture(kW, kH, {a}), nullptr, false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(DetectorRuns(), kPasses);
  ExpectNear(first[0].leftIris[0], LeftIris(a), 1.5f);

  // Moved by 2 pixels: re-found by one landmark run, with the earlier box kept as it was.
  const Square moved{62, 51, 60};
  const int64_t landmarks = LandmarkRuns();
  const std::vector<Face> second = Find(Picture(kW, kH, {moved}), &first, false);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(DetectorRuns(), kPasses);
  EXPECT_EQ(LandmarkRuns(), landmarks + 1);
  ExpectNear(second[0].leftIris[0], LeftIris(moved), 1.5f);
  EXPECT_EQ(second[0].box.cx, first[0].box.cx);
  EXPECT_EQ(second[0].box.size, first[0].box.size);
  // One more small step: the box of the moved mesh is close to the earlier box, which is kept as it is, so the
  // crop stays the same; a larger step takes the new box.
  const std::vector<Face> third = Find(Picture(kW, kH, {{63, 51, 60}}), &second, false);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].box.cx, first[0].box.cx);
  EXPECT_EQ(third[0].box.cy, first[0].box.cy);
  EXPECT_NE(BoxFromMesh(second[0].mesh).cx, first[0].box.cx);
  // The box comes from the earlier mesh: once the face has moved 10 pixels, the next frame's crop follows it.
  const std::vector<Face> far = Find(Picture(kW, kH, {{70, 51, 60}}), &second, false);
  ASSERT_EQ(far.size(), 1u);
  const std::vector<Face> after = Find(Picture(kW, kH, {{70, 51, 60}}), &far, false);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0].box.cx, first[0].box.cx + 10, 1.5f);
  EXPECT_EQ(DetectorRuns(), kPasses);

  // Asked to detect: the detector runs although the face was re-found, and adds nothing twice.
  EXPECT_EQ(Find(Picture(kW, kH, {moved}), &first, true).size(), 1u);
  EXPECT_EQ(DetectorRuns(), 2 * kPasses);

  // Gone: the lost face brings the detector back, which finds nothing.
  EXPECT_TRUE(Find(Picture(kW, kH, {}), &second, false).empty());
  EXPECT_EQ(DetectorRuns(), 3 * kPasses);
  EXPECT_EQ(folder->Stats().liveValues, 0);
}

TEST_F(FaceFindingTest, ReFoundFacesComeFirstThenNewOnes) {
  Load();
  const Square a{200, 20, 60}, b{20, 130, 60};
  const std::vector<Face> onlyA = Find(Picture(kW, kH, {a}), nullptr, false);
  ASSERT_EQ(onlyA.size(), 1u);

  // A new face appears while A is tracked: without a detection request it stays unseen ...
  const std::vector<uint8_t> both = Picture(kW, kH, {a, b});
  EXPECT_EQ(Find(both, &onlyA, false).size(), 1u);
  // ... with one it is added after the re-found face, although it lies further left.
  const std::vector<Face> found = Find(both, &onlyA, true);
  ASSERT_EQ(found.size(), 2u);
  ExpectNear(found[0].leftIris[0], LeftIris(a), 1.5f);
  ExpectNear(found[1].leftIris[0], LeftIris(b), 1.5f);
  EXPECT_EQ(found[0].box.cx, onlyA[0].box.cx);  // the tracking box

  // The same face twice among the earlier faces: found once, and the copy does not count as lost.
  const std::vector<Face> twice{onlyA[0], onlyA[0]};
  const int64_t detector = DetectorRuns();
  EXPECT_EQ(Find(Picture(kW, kH, {a}), &twice, false).size(), 1u);
  EXPECT_EQ(DetectorRuns(), detector);

  // An earlier face without a full mesh cannot be tracked: it counts as lost.
  std::vector<Face> broken = onlyA;
  broken[0].mesh.resize(10);
  EXPECT_EQ(Find(Picture(kW, kH, {a}), &broken, false).size(), 1u);
  EXPECT_EQ(DetectorRuns(), detector + kPasses);
}

TEST_F(FaceFindingTest, LandmarksFarFromTheKeyPointsRejectADetection) {
  for (const float shift : {0.1f, 0.2f}) {
    FakeOrtConfig config;
    config.keyPointShift = shift;  // mean distance = shift box widths; the limit is 0.15
    Load(config);
    const std::vector<Face> faces = Find(Picture(kW, kH, {{90, 50, 60}}), nullptr, false);
    EXPECT_EQ(faces.size(), shift < 0.15f ? 1u : 0u) << shift;
    EXPECT_EQ(LandmarkRuns(), 2);  // both crop passes scored the face
  }
}

TEST_F(FaceFindingTest, ModelOutputsSmallerThanExpectedGiveNoFaces) {
  FakeOrtConfig config;
  config.shortOutputs = 1;  // a landmark model whose mesh output holds 100 points
  Load(config);
  EXPECT_TRUE(Find(Picture(kW, kH, {{90, 50, 60}}), nullptr, false).empty());
  EXPECT_NE(LastError(*GetOrt(*loader)).find("300 values where 1434 were expected"), std::string::npos)
      << LastError(*GetOrt(*loader));
  EXPECT_EQ(folder->Stats().liveValues, 0);
}

TEST_F(FaceFindingTest, TwoDetectionsOfOneFaceGiveOneFace) {
  FakeOrtConfig config;
  config.ghostScale = 3;  // a second, larger box around each square: overlap 1/9, below the suppression limit
  Load(config);
  const std::vector<Face> faces = Find(Picture(kW, kH, {{100, 90, 40}}), nullptr, false);
  EXPECT_EQ(faces.size(), 1u);
  EXPECT_EQ(LandmarkRuns(), 4);  // both detections were refined; their irises then matched
}

TEST_F(FaceFindingTest, CacheAnswersIdenticalPixelsAndForgetsTheOldest) {
  Load();
  FaceListCache cache;
  auto search = [&](const std::vector<uint8_t>& px, const std::vector<Face>* prev, bool detect) {
    uint64_t key = 0;
    const std::vector<Face> faces = DetectFacesCached(cache, *loader, px.data(), kW, kH, kW * 4, &key, prev, detect);
    EXPECT_EQ(key, ImageKey(px.data(), kW, kH, kW * 4));
    return faces;
  };
  const std::vector<uint8_t> face = Picture(kW, kH, {{90, 50, 60}});
  const std::vector<Face> first = search(face, nullptr, true);
  ASSERT_EQ(first.size(), 1u);
  const int64_t runs = folder->Stats().runs;
  const std::vector<Face> empty;
  const std::vector<Face> again = search(face, &empty, false);  // other arguments, same pixels
  EXPECT_EQ(folder->Stats().runs, runs);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].mesh[100].x, first[0].mesh[100].x);

  // 48 further images (too small to search, but kept all the same): the first image is forgotten.
  const uint64_t firstKey = ImageKey(face.data(), kW, kH, kW * 4);
  for (int i = 1; i <= 48; ++i) {
    std::vector<uint8_t> tiny(16 * 16 * 4, static_cast<uint8_t>(i));
    EXPECT_TRUE(DetectFacesCached(cache, *loader, tiny.data(), 16, 16, 64, nullptr, nullptr, true).empty());
    EXPECT_EQ(cache.lists.count(firstKey), i < 48 ? 1u : 0u) << i;
  }
  EXPECT_EQ(cache.lists.size(), kFaceListCacheEntries);
  ASSERT_EQ(cache.ages.size(), kFaceListCacheEntries);
  EXPECT_EQ(cache.ages.back(), ImageKey(std::vector<uint8_t>(16 * 16 * 4, 48).data(), 16, 16, 64));
  EXPECT_EQ(folder->Stats().runs, runs);
  EXPECT_EQ(search(face, nullptr, true).size(), 1u);
  EXPECT_GT(folder->Stats().runs, runs);
}

TEST_F(FaceFindingTest, HalfSizeRetryOnlyWhenAFullSearchWasMeant) {
  Load();
  FaceListCache cache;
  const std::vector<Face> none, some = {Face{}};
  struct Case {
    const char* name;
    int w, h;
    const std::vector<Face>* prev;
    bool detect;
    int searches;
  };
  const Case cases[] = {
      {"no earlier faces", 128, 64, nullptr, false, 2},
      {"earlier faces, all lost", 128, 64, &some, false, 2},
      {"empty earlier list, detect", 128, 64, &none, true, 2},
      {"empty earlier list, no detect", 128, 64, &none, false, 1},
      {"63 pixels wide", 63, 200, nullptr, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px = Picture(c.w, c.h, {});
    px[0] = static_cast<uint8_t>(&c - cases);  // a new key for each case
    const int passes = static_cast<int>(DetectorTiles(c.w, c.h).size());
    const int64_t before = DetectorRuns();
    EXPECT_TRUE(DetectFacesCached(cache, *loader, px.data(), c.w, c.h, c.w * 4, nullptr, c.prev, c.detect).empty());
    EXPECT_EQ(DetectorRuns() - before, c.searches * passes);
  }
}

// An image whose pixels start out red (a face to the toy landmark model) and are copied from the real picture
// only when face finding asks for them; the rectangles asked for are recorded.
struct MadeOnDemand {
  const std::vector<uint8_t>& real;
  int w;
  std::vector<uint8_t> image;
  std::vector<PixelRect> asked;
  PixelMaker make;

  MadeOnDemand(const std::vector<uint8_t>& real, int w, int h)
      : real(real), w(w), image(static_cast<size_t>(w) * h * 4, 255) {
    for (size_t i = 0; i < image.size(); i += 4) image[i + 1] = image[i + 2] = 0;
    make = [this](const PixelRect& r) {
      asked.push_back(r);
      for (int y = r.y0; y < r.y1; ++y)
        std::memcpy(&image[(static_cast<size_t>(y) * this->w + r.x0) * 4],
                    &this->real[(static_cast<size_t>(y) * this->w + r.x0) * 4], (r.x1 - r.x0) * 4u);
    };
  }
};

bool SameRect(const PixelRect& a, const PixelRect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

TEST_F(FaceFindingTest, PixelsMadeOnDemandAreMadeBeforeTheyAreRead) {
  Load();
  const std::vector<Face> first = Find(Picture(kW, kH, {{60, 50, 60}}), nullptr, false);
  ASSERT_EQ(first.size(), 1u);
  const PixelRect whole{0, 0, kW, kH};
  const PixelRect reach = TrackingReach(first[0], kW, kH);

  // Tracked: only the earlier face's crop is made. Jumped away: tracking loses the face, and the whole picture is
  // made before the detector finds it anew. Either way the result is that of the whole picture.
  struct Case {
    const char* name;
    Square square;
    std::vector<PixelRect> asked;
  };
  const Case cases[] = {{"tracked", {63, 52, 60}, {reach}}, {"jumped away", {220, 140, 60}, {reach, whole}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> real = Picture(kW, kH, {c.square});
    MadeOnDemand made(real, kW, kH);
    const std::vector<Face> got =
        DetectFacesOnnx(*loader, made.image.data(), kW, kH, kW * 4, &first, false, &made.make);
    const std::vector<Face> want = Find(real, &first, false);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(want.size(), 1u);
    EXPECT_EQ(std::memcmp(got[0].mesh.data(), want[0].mesh.data(), kMeshPoints * sizeof(Pt)), 0);
    ASSERT_EQ(made.asked.size(), c.asked.size());
    for (size_t i = 0; i < c.asked.size(); ++i) EXPECT_TRUE(SameRect(made.asked[i], c.asked[i])) << i;
  }

  // No runtime: nothing is searched, but the half-size retry still reads the whole picture, made first.
  test::TempFolder empty;
  OrtLoader& none = NewLoader(empty.str());
  testing::internal::CaptureStderr();
  FaceListCache cache;
  const std::vector<uint8_t> jumped = Picture(kW, kH, {{220, 140, 60}});
  MadeOnDemand retry(jumped, kW, kH);
  EXPECT_TRUE(
      DetectFacesCachedByKey(cache, none, 1, retry.image.data(), kW, kH, kW * 4, nullptr, true, &retry.make).empty());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(retry.asked.size(), 1u);
  EXPECT_TRUE(SameRect(retry.asked[0], whole));
}

TEST_F(FaceFindingTest, BegunCropsAreFinishedAndUsedOnlyForTheBoxTheyWereBegunFor) {
  Load();
  const std::vector<Face> first = Find(Picture(kW, kH, {{60, 50, 60}}), nullptr, false);
  ASSERT_EQ(first.size(), 1u);
  FaceBox box;
  ASSERT_TRUE(TrackingBox(first[0], box));
  const Affine toImage = InvertAffine(CropTransform(box));
  const std::vector<uint8_t> real = Picture(kW, kH, {{63, 52, 60}});
  const std::vector<Face> want = Find(real, &first, false);
  ASSERT_EQ(want.size(), 1u);
  const Img img{real.data(), kW, kH, kW * 4};
  // Begun on another picture, the first rows tell whether the begun part was used or made again.
  const std::vector<uint8_t> other = Picture(kW, kH, {{20, 20, 60}});
  const Img otherImg{other.data(), kW, kH, kW * 4};

  struct Case {
    const char* name;
    FaceBox box;
    const Img* begunOn;
    bool used;
  };
  FaceBox moved = box;
  moved.cx += 0.25f;
  for (const Case& c : {Case{"its box", box, &img, true}, Case{"its box, begun elsewhere", box, &otherImg, true},
                        Case{"another box", moved, &otherImg, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> input(kCropValues);
    std::vector<BegunCrop> begun(1);
    begun[0] = {c.box, CropSteps{toImage, input.data()}};
    for (int i = 0; i < 20 * kCropSide / kCropStepPixels; ++i) MeshInputStep(*c.begunOn, begun[0].steps);
    const int64_t landmarks = LandmarkRuns();
    const std::vector<Face> got = DetectFacesOnnx(*loader, real.data(), kW, kH, kW * 4, &first, false, nullptr, &begun);
    EXPECT_EQ(LandmarkRuns(), landmarks + 1);
    EXPECT_EQ(begun[0].steps.row, c.used ? kCropSide : 20);
    ASSERT_EQ(got.size(), 1u);
    const bool same = std::memcmp(got[0].mesh.data(), want[0].mesh.data(), kMeshPoints * sizeof(Pt)) == 0;
    EXPECT_EQ(same, c.begunOn == &img || !c.used);
  }
}

TEST(NestedInFace, OnlyUnsureDetectionsMostlyInsideAFoundFace) {
  // A found face whose mesh spans (100, 100) to (300, 300).
  std::vector<Pt> mesh;
  for (int i = 0; i <= 20; ++i) {
    const float t = 100 + 10.0f * i;
    mesh.insert(mesh.end(), {{t, 100}, {t, 300}, {100, t}, {300, t}});
  }
  struct Case {
    const char* what;
    float x, y, w, h, score;
    bool nested;
  } cases[] = {
      {"a smile taken for a face", 150, 180, 80, 70, 0.62f, true},
      {"a sure face in front of a larger one", 150, 180, 80, 70, 0.9f, false},
      {"half of it inside", 250, 150, 100, 100, 0.6f, true},
      {"less than half inside", 251, 150, 100, 100, 0.6f, false},
      {"cheek to cheek", 260, 100, 200, 200, 0.7f, false},
      {"a weak box around the face", 50, 50, 300, 300, 0.6f, false},
  };
  for (const Case& c : cases) {
    Detection d{};
    d.score = c.score, d.x = c.x, d.y = c.y, d.w = c.w, d.h = c.h;
    EXPECT_EQ(NestedInFace(d, mesh), c.nested) << c.what;
  }
  Detection inside{};
  inside.score = 0.6f, inside.x = 150, inside.y = 150, inside.w = 50, inside.h = 50;
  EXPECT_FALSE(NestedInFace(inside, {}));
}

TEST(CropReach, CropsReadNothingOutsideTheirReach) {
  const int w = 200, h = 150;
  std::vector<uint8_t> real(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < real.size(); ++i) real[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  struct Case {
    const char* name;
    FaceBox box;
    int maxSide;  // the reach is at most this wide and high (0: no bound checked)
  };
  const Case cases[] = {
      {"upright", {100, 75, 80, 0}, 80 + 6},
      {"turned", {100, 75, 80, 0.7f}, 0},
      {"upside down", {90, 70, 50, -2.9f}, 0},
      {"small", {30, 20, 12, 0.3f}, 12 + 6},
      {"over the top left corner", {5, 5, 60, 0.4f}, 0},
      {"over the bottom right corner", {195, 148, 90, 1.2f}, 0},
      {"larger than the image", {100, 75, 600, 0.2f}, 0},
      {"wholly outside", {500, -300, 40, 0}, 0},
      {"no size", {100, 75, 0, 0}, 0},
  };
  std::vector<float> fromReal(kCropValues), fromReach(kCropValues);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Affine toCrop = CropTransform(c.box);
    const PixelRect r = CropReach(toCrop, w, h);
    // Every pixel outside the reach changed: the crop must not notice.
    std::vector<uint8_t> other = real;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1)
          for (int k = 0; k < 4; ++k) other[(static_cast<size_t>(y) * w + x) * 4 + k] ^= 0x5a;
    MeshInput({real.data(), w, h, w * 4}, InvertAffine(toCrop), fromReal.data());
    MeshInput({other.data(), w, h, w * 4}, InvertAffine(toCrop), fromReach.data());
    EXPECT_EQ(std::memcmp(fromReal.data(), fromReach.data(), kCropValues * sizeof(float)), 0);
    if (c.maxSide > 0) {
      EXPECT_LE(r.x1 - r.x0, c.maxSide);
      EXPECT_LE(r.y1 - r.y0, c.maxSide);
    }
  }
  EXPECT_TRUE(SameRect(CropReach(CropTransform({500, -300, 40, 0}), w, h), PixelRect{}));
}

TEST(HalfSizeCanvas, ShrinksIntoTheMiddleOfGrey) {
  const int w = 9, h = 6;
  std::vector<uint8_t> px(w * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 % 251);
  const std::vector<uint8_t> canvas = HalfSizeCanvas(px.data(), w, h, w * 4);
  ASSERT_EQ(canvas.size(), px.size());
  auto at = [&](const std::vector<uint8_t>& v, int x, int y, int c) {
    return static_cast<int>(v[(y * w + x) * 4 + c]);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const int sx = x - w / 4, sy = y - h / 4;
        const bool inside = sx >= 0 && sx < w / 2 && sy >= 0 && sy < h / 2 && c < 3;
        const int want = inside ? (at(px, 2 * sx, 2 * sy, c) + at(px, 2 * sx + 1, 2 * sy, c) +
                                   at(px, 2 * sx, 2 * sy + 1, c) + at(px, 2 * sx + 1, 2 * sy + 1, c) + 2) /
                                      4
                                : 128;
        EXPECT_EQ(at(canvas, x, y, c), want) << x << "," << y << "," << c;
      }
}

TEST(ImageKey, SamplesOneByteInSevenOfEveryOtherRow) {
  const int w = 20, h = 5, stride = 96;  // rows padded beyond 4 w = 80 bytes
  std::vector<uint8_t> px(stride * h, 9);
  const uint64_t key = ImageKey(px.data(), w, h, stride);
  auto changed = [&](int offset) {
    std::vector<uint8_t> other = px;
    other[offset] ^= 0xff;
    return ImageKey(other.data(), w, h, stride) != key;
  };
  EXPECT_TRUE(changed(0));
  EXPECT_TRUE(changed(2 * stride + 77));  // row 2, byte 77 = 11 x 7
  EXPECT_FALSE(changed(1));
  EXPECT_FALSE(changed(stride + 7));       // odd row
  EXPECT_FALSE(changed(2 * stride + 84));  // row padding
  EXPECT_NE(ImageKey(px.data(), w, h - 1, stride), key);
  EXPECT_NE(ImageKey(px.data(), w - 1, h, stride), key);
  // The documented mix of width, height and bytes, for a 1 x 1 image of one byte value 5.
  const uint8_t one[4] = {5, 0, 0, 0};
  const uint64_t want =
      ((static_cast<uint64_t>(1) << 32) ^ static_cast<uint64_t>(1) ^ 0x14650fb0739d0383ull ^ 5) * 0x100000001b3ull;
  EXPECT_EQ(ImageKey(one, 1, 1, 4), want);
}

}  // namespace
}  // namespace brivana
