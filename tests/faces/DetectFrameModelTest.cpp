// A frame that runs the detector while it tracks earlier faces does both at once; the faces must be those that
// tracking and the detector find each on its own, bit for bit and in the same order, on moving clips.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/faces/Detector.h"
#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/faces/Ort.h"
#include "tests/faces/ClipFaces.h"

namespace brivana {
namespace {

constexpr int kW = test::kClipWidth, kH = test::kClipHeight;

std::vector<Face> Find(const std::vector<uint8_t>& frame, const std::vector<Face>* prev, bool detect) {
  return DetectFacesOnnx(frame.data(), kW, kH, 4 * kW, prev, detect);
}

Pt IrisMid(const Face& f) {
  return {(f.leftIris[0].x + f.rightIris[0].x) / 2, (f.leftIris[0].y + f.rightIris[0].y) / 2};
}

// The faces of a frame with no earlier ones are the detections' landmarks after two crop passes, the second in the
// box of the first one's mesh, in the detector's order (some detections dropped).
void ExpectDetectionsRefined(const std::vector<uint8_t>& frame, const std::vector<Face>& faces) {
  Ort* ort = GetOrt();
  const Img img{frame.data(), kW, kH, 4 * kW};
  size_t next = 0;
  for (const Detection& d : DetectAll(ort, img, 0.5f)) {
    std::vector<Pt> mesh;
    if (Mesh(ort, img, CropTransform(BoxOfDetection(d)), mesh) < 0.5f) continue;
    if (Mesh(ort, img, CropTransform(BoxFromMesh(mesh)), mesh) < 0.5f) continue;
    if (next < faces.size() && test::SameBits(faces[next].mesh, mesh)) ++next;
  }
  EXPECT_EQ(next, faces.size()) << "face " << next << " is no detection's two-pass mesh, in order";
}

TEST(DetectFrameModel, TrackingBesideTheDetectorFindsWhatEachFindsAlone) {
  ASSERT_NE(GetOrt(), nullptr) << "the runtime and models belong next to the test program";
  struct Case {
    const char* sample;
    size_t faces;
  };
  for (const Case& c : {Case{"astronaut.png", 1}, Case{"obama_and_biden.jpg", 3}}) {
    SCOPED_TRACE(c.sample);
    const std::vector<std::vector<uint8_t>> frames = test::ClipOf(c.sample, 6);
    std::vector<Face> prev = Find(frames[0], nullptr, true);
    ASSERT_EQ(prev.size(), c.faces);
    ExpectDetectionsRefined(frames[0], prev);
    for (size_t f = 1; f < frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const std::vector<Face> tracked = Find(frames[f], &prev, false);
      ASSERT_EQ(tracked.size(), c.faces);
      // Every face is tracked, so the detector adds none.
      EXPECT_TRUE(test::SameFaces(Find(frames[f], &prev, true), tracked));
      // A face missing from the earlier list comes from the detector, after the tracked ones (on a few frames).
      for (size_t gone = 0; c.faces > 1 && f % 4 == 1 && gone < c.faces; ++gone) {
        SCOPED_TRACE("without earlier face " + std::to_string(gone));
        std::vector<Face> fewer = prev;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(gone));
        const std::vector<Face> found = Find(frames[f], &fewer, true);
        std::vector<Face> want = Find(frames[f], &fewer, false);
        const std::vector<Face> detected = Find(frames[f], nullptr, true);
        ASSERT_EQ(want.size(), c.faces - 1);
        ASSERT_EQ(detected.size(), c.faces);
        // The detected face furthest from every tracked one.
        const Face* added = nullptr;
        float furthest = -1;
        for (const Face& d : detected) {
          float nearest = INFINITY;
          for (const Face& t : want)
            nearest = std::min(nearest, std::hypot(IrisMid(d).x - IrisMid(t).x, IrisMid(d).y - IrisMid(t).y));
          if (nearest > furthest) furthest = nearest, added = &d;
        }
        want.push_back(*added);
        EXPECT_TRUE(test::SameFaces(found, want));
      }
      prev = tracked;
    }
  }
}

}  // namespace
}  // namespace brivana
