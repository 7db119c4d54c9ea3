// The reshape on a real photograph, measured the way a viewer would see it: the frame is rendered through the
// compositor and face finding runs again on the result. Against a render with the same controls but no reshape,
// Slim Face narrows the found jaw, Enlarge Eyes widens the found eye outlines, Smile raises the mouth corners and a
// negative Chin Length raises the chin; nothing outside the face's region box changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "plugin/retouch/FaceGeometry.h"
#include "retouch/RenderedFrame.h"

// ONNX Runtime keeps a few process-wide allocations until exit; they are its own, not leaks of the effect.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime\n"; }

namespace brivana {
namespace {

using testing::FacesOf;
using testing::Nearest;
using testing::PhotoFrame;
using testing::Render;

constexpr const char* kPhoto = "obama-1080p.jpg";

float EyeLineY(const Face& f) {
  const FaceGeometry g = MeasureFace(f, 0.5f);
  return 0.5f * (g.leftEyeCenter.y + g.rightEyeCenter.y);
}

// Mean distance between the jaw points facing each other on the lower half of the jaw.
float LowerJawWidth(const Face& f) {
  float sum = 0;
  for (int i = 3; i <= 8; ++i) sum += std::hypot(f.jaw[i].x - f.jaw[22 - i].x, f.jaw[i].y - f.jaw[22 - i].y);
  return sum / 6;
}

float EyeWidths(const Face& f) {
  auto width = [](const std::vector<Pt>& e) {
    float lo = 1e9f, hi = -1e9f;
    for (const Pt& p : e) {
      lo = std::fmin(lo, p.x);
      hi = std::fmax(hi, p.x);
    }
    return hi - lo;
  };
  return width(f.leftEye) + width(f.rightEye);
}

// Height of the mouth corners under the eye line.
float CornerDrop(const Face& f) {
  Pt l = f.outerLips[0], r = f.outerLips[0];
  for (const Pt& p : f.outerLips) {
    if (p.x < l.x) l = p;
    if (p.x > r.x) r = p;
  }
  return 0.5f * (l.y + r.y) - EyeLineY(f);
}

float ChinDrop(const Face& f) { return MeasureFace(f, 0.5f).chin.y - EyeLineY(f); }

class ReshapeOnPhoto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    src_ = new test::Frame(PhotoFrame(kPhoto));
    faces_ = new std::vector<Face>(FacesOf(*src_));
    if (faces_->empty()) return;
    base_ = new test::Frame(Render(*src_, Settings(), *faces_));
    baseFace_ = new Face(Nearest(FacesOf(*base_), faces_->front()));
  }
  static void TearDownTestSuite() {
    delete src_;
    delete faces_;
    delete base_;
    delete baseFace_;
    src_ = base_ = nullptr;
    faces_ = nullptr;
    baseFace_ = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(src_->layer.width, 1) << "cannot read " << kPhoto;
    ASSERT_EQ(faces_->size(), 1u);
    ASSERT_EQ(baseFace_->jaw.size(), 23u);
  }
  // The measure on the face found in a render with one reshape slider set, and on the render without it.
  std::pair<float, float> Measure(float Settings::*slider, float value, const std::function<float(const Face&)>& m) {
    Settings s;
    s.*slider = value;
    const test::Frame out = Render(*src_, s, *faces_);
    const Face found = Nearest(FacesOf(out), faces_->front());
    EXPECT_EQ(found.jaw.size(), 23u);
    if (found.jaw.size() != 23) return {0, 0};
    return {m(*baseFace_), m(found)};
  }

  static test::Frame* src_;
  static std::vector<Face>* faces_;
  static test::Frame* base_;
  static Face* baseFace_;
};

test::Frame* ReshapeOnPhoto::src_ = nullptr;
std::vector<Face>* ReshapeOnPhoto::faces_ = nullptr;
test::Frame* ReshapeOnPhoto::base_ = nullptr;
Face* ReshapeOnPhoto::baseFace_ = nullptr;

TEST_F(ReshapeOnPhoto, SlimFaceNarrowsTheFoundJaw) {
  const auto [before, after] = Measure(&Settings::slimFace, 1, LowerJawWidth);
  std::printf("lower jaw width %.1f -> %.1f px\n", before, after);
  EXPECT_LT(after, 0.97f * before);
}

TEST_F(ReshapeOnPhoto, EnlargeEyesWidensTheFoundEyeOutlines) {
  const auto [before, after] = Measure(&Settings::enlargeEyes, 1, EyeWidths);
  std::printf("eye widths %.1f -> %.1f px (photo %.1f)\n", before, after, EyeWidths(faces_->front()));
  EXPECT_GT(after, 1.025f * before);  // the landmark model follows about a quarter of the magnification
}

TEST_F(ReshapeOnPhoto, SmileRaisesTheMouthCorners) {
  const auto [before, after] = Measure(&Settings::smile, 1, CornerDrop);
  std::printf("mouth corners under the eye line %.1f -> %.1f px\n", before, after);
  EXPECT_LT(after, before - 0.01f * LowerJawWidth(*baseFace_));
}

TEST_F(ReshapeOnPhoto, ShorterChinRaisesTheChin) {
  const auto [before, after] = Measure(&Settings::chinLength, -1, ChinDrop);
  std::printf("chin under the eye line %.1f -> %.1f px\n", before, after);
  EXPECT_LT(after, before - 0.02f * LowerJawWidth(*baseFace_));
}

TEST_F(ReshapeOnPhoto, OutsideTheRegionBoxEveryPixelStays) {
  Settings s;
  s.slimFace = s.slimCheeks = s.vShapeJaw = s.doubleChin = s.enlargeEyes = s.eyeDistance = s.lipSize = 1;
  s.smile = s.forehead = s.browLift = s.noseSize = s.slimNose = s.eyeTilt = 1;
  s.chinLength = -1;
  const test::Frame out = Render(*src_, s, *faces_);
  const RegionBox b = FaceRegionBox(faces_->front(), s);
  const float box[4] = {b.x0, b.y0, b.x1, b.y1};
  const CropRect r = CropRectOf(box, src_->layer.width, src_->layer.height);
  int outside = 0, inside = 0;
  for (int y = 0; y < src_->layer.height; ++y)
    for (int x = 0; x < src_->layer.width; ++x) {
      const bool same = out.SamePixel(*src_, x, y);
      if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) {
        inside += !same;
      } else {
        outside += !same;
      }
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, (r.x1 - r.x0) * (r.y1 - r.y0) / 10);
}

}  // namespace
}  // namespace brivana
