// Face finding with the real runtime and models on the sample photographs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "plugin/faces/Detector.h"
#include "plugin/faces/FaceFinding.h"
#include "plugin/faces/Mesh.h"
#include "plugin/faces/Ort.h"
#include "plugin/host/FindFaces.h"
#include "tests/faces/FakeRuntime.h"
#include "tests/faces/HostFrames.h"
#include "tests/faces/SameFaces.h"
#include "tools/brivana/ImageFile.h"

// ONNX Runtime keeps a few allocations of its own for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace brivana {
namespace {

struct Picture {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
};

Picture Sample(const char* name) {
  cli::Image image;
  std::string error;
  EXPECT_TRUE(cli::ReadImage(std::string(BRIVANA_SAMPLES_DIR) + "/" + name, image, error)) << error;
  return {cli::Rgba8(image), image.width, image.height};
}

// The picture scaled by k (box filter over the source pixels each target pixel covers) and pasted at (x, y) on a
// grey canvas of cw x ch.
Picture Pasted(const Picture& src, float k, int x, int y, int cw, int ch) {
  Picture out{std::vector<uint8_t>(static_cast<size_t>(cw) * ch * 4, 0), cw, ch};
  for (size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = (i % 4 == 3) ? 255 : 110;
  const int sw = static_cast<int>(src.w * k), sh = static_cast<int>(src.h * k);
  for (int ty = 0; ty < sh; ++ty)
    for (int tx = 0; tx < sw; ++tx) {
      if (x + tx < 0 || y + ty < 0 || x + tx >= cw || y + ty >= ch) continue;
      const int x0 = static_cast<int>(tx / k), x1 = std::max(x0 + 1, static_cast<int>((tx + 1) / k));
      const int y0 = static_cast<int>(ty / k), y1 = std::max(y0 + 1, static_cast<int>((ty + 1) / k));
      for (int c = 0; c < 3; ++c) {
        int sum = 0, n = 0;
        for (int sy = y0; sy < std::min(y1, src.h); ++sy)
          for (int sx = x0; sx < std::min(x1, src.w); ++sx, ++n)
            sum += src.rgba[(static_cast<size_t>(sy) * src.w + sx) * 4 + c];
        out.rgba[(static_cast<size_t>(y + ty) * cw + x + tx) * 4 + c] = static_cast<uint8_t>(n ? sum / n : 0);
      }
    }
  return out;
}

std::vector<Face> Find(const Picture& p, Fmt fmt = kFmtBgra8, const std::vector<Face>* prev = nullptr,
                       bool detect = true, uint64_t* hash = nullptr) {
  test::HostFrame frame(p.rgba, p.w, p.h, fmt);
  return FindFaces(frame.layer, fmt, hash, prev, detect);
}

struct Runs {
  int64_t detector, landmarks;
};
Runs Count() {
  Ort* ort = GetOrt();
  return {ort->counters.detectorRuns.load(), ort->counters.landmarkRuns.load()};
}

float Distance(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

Pt Mean(const std::vector<Pt>& pts) {
  Pt m{0, 0};
  for (const Pt& p : pts) m.x += p.x / pts.size(), m.y += p.y / pts.size();
  return m;
}

class FacesModelTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(GetOrt(), nullptr) << "the runtime and models belong next to the test program"; }
};

TEST_F(FacesModelTest, OnTheCpuWithoutDirectMl) {
  // A loader of its own over the same folder, so the first-load log lines can be watched.
  OrtLoader& loader = test::NewLoader(BRIVANA_BIN_DIR, nullptr);  // null: the GPU context's adapter
  testing::internal::CaptureStderr();
  Ort* ort = GetOrt(loader);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(ort, nullptr);
  EXPECT_FALSE(ort->gpu);
  EXPECT_TRUE(ort->slots.empty());
  EXPECT_NE(log.find("face finding on the CPU (no DirectML)"), std::string::npos) << log;
}

TEST_F(FacesModelTest, SamplePhotosHaveTheirFaces) {
  struct Case {
    const char* file;
    size_t faces;
  };
  for (const Case& c : {Case{"astronaut.png", 1}, Case{"two_people.jpg", 2}, Case{"obama_and_biden.jpg", 3}}) {
    SCOPED_TRACE(c.file);
    const Picture p = Sample(c.file);
    const std::vector<Face> faces = Find(p);
    ASSERT_EQ(faces.size(), c.faces);
    const float s = FaceFindingScale(p.w);
    // The mesh's irises, nose tip and mouth corners lie near the detector's key points of the same face.
    int w, h;
    float scale;
    test::HostFrame frame(p.rgba, p.w, p.h, kFmtBgra8);
    const std::vector<uint8_t> image = FaceFindingImage(frame.layer, kFmtBgra8, w, h, scale);
    const std::vector<Detection> dets = DetectAll(GetOrt(), Img{image.data(), w, h, w * 4}, 0.5f);
    for (const Face& f : faces) {
      EXPECT_EQ(f.jaw.size(), 23u);
      EXPECT_EQ(f.nose.size(), 14u);
      ASSERT_EQ(f.mesh.size(), static_cast<size_t>(kMeshPoints));
      // The ten sets are in frame pixels, the mesh in face-finding pixels.
      EXPECT_NEAR(f.nose[6].x * s, f.mesh[1].x, 1e-2);
      const Detection* best = nullptr;
      for (const Detection& d : dets)
        if (!best || Distance(d.kps[2], f.mesh[1]) < Distance(best->kps[2], f.mesh[1])) best = &d;
      ASSERT_NE(best, nullptr);
      const int marks[5] = {468, 473, 1, 61, 291};
      float e = 0;
      for (int k = 0; k < 5; ++k) e += Distance(f.mesh[marks[k]], best->kps[k]) / 5;
      EXPECT_LT(e / best->w, 0.1f);
      EXPECT_LT(f.leftEye[0].x, f.rightEye[0].x);
      EXPECT_LT(f.leftIris[0].x, f.rightIris[0].x);
    }
  }
}

TEST_F(FacesModelTest, UpsideDownFaceSwapsEyesBrowsAndIrises) {
  const Picture up = Sample("astronaut.png");
  Picture down = up;
  const size_t n = static_cast<size_t>(up.w) * up.h;
  for (size_t i = 0; i < n; ++i) std::copy(&up.rgba[(n - 1 - i) * 4], &up.rgba[(n - 1 - i) * 4] + 4, &down.rgba[i * 4]);
  const std::vector<Face> a = Find(up);
  ASSERT_EQ(a.size(), 1u);
  // The detector is trained on upright faces, so the turned face is reached the way a video reaches it: by
  // tracking the face as it was, turned with the picture (the image is under 1280 wide: frame pixels throughout).
  auto turned = [&](Pt p) { return Pt{up.w - p.x, up.h - p.y}; };
  std::vector<Face> turnedFaces = a;
  Face& t = turnedFaces[0];
  for (Pt& p : t.mesh) p = turned(p);
  t.box.cx = up.w - t.box.cx;
  t.box.cy = up.h - t.box.cy;
  t.box.angle += t.box.angle > 0 ? -3.14159265f : 3.14159265f;
  const std::vector<Face> b = Find(down, kFmtBgra8, &turnedFaces, false);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_GT(b[0].mesh[33].x, b[0].mesh[263].x);  // turned over: the 33 corner is on the right now
  EXPECT_EQ(b[0].leftEye[0].x, b[0].mesh[263].x);
  EXPECT_EQ(b[0].leftBrow[0].x, b[0].mesh[300].x);
  EXPECT_EQ(b[0].leftIris[0].x, b[0].mesh[473].x);
  EXPECT_EQ(b[0].rightIris[0].x, b[0].mesh[468].x);
  EXPECT_LT(b[0].leftEye[0].x, b[0].rightEye[0].x);
  // Turning the upright face over moves its right-hand sets onto the upside-down face's left-hand ones.
  const float eyeWidth = Distance(a[0].rightEye[0], a[0].rightEye[8]);
  EXPECT_LT(Distance(turned(Mean(a[0].rightEye)), Mean(b[0].leftEye)), 0.15f * eyeWidth);
  EXPECT_LT(Distance(turned(Mean(a[0].rightBrow)), Mean(b[0].leftBrow)), 0.15f * eyeWidth);
  EXPECT_LT(Distance(turned(a[0].rightIris[0]), b[0].leftIris[0]), 0.15f * eyeWidth);
  EXPECT_LT(Distance(turned(a[0].leftIris[0]), b[0].rightIris[0]), 0.15f * eyeWidth);
  EXPECT_LT(Distance(turned(Mean(a[0].outerLips)), Mean(b[0].outerLips)), 0.15f * eyeWidth);
}

// The detections of the detector's whole-image pass alone.
std::vector<Detection> WholeImagePass(const Img& img) {
  Ort* ort = GetOrt();
  const Tile whole = DetectorTiles(img.width, img.height)[0];
  std::vector<float> blob;
  DetBlob(img, whole.x0, whole.y0, whole.scale, blob);
  const char* names[12] = {"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                           "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
  const int64_t shape[4] = {1, 3, kBlobSide, kBlobSide};
  std::vector<OrtValue*> out;
  std::vector<Detection> dets;
  EXPECT_TRUE(RunModel(ort, ort->detector, "input", blob.data(), shape, names, 12, out));
  for (int s = 0; s < 3 && out.size() == 12; ++s) {
    float* d[4];
    for (int kind = 0; kind < 4; ++kind)
      EXPECT_EQ(ort->api->GetTensorMutableData(out[kind * 3 + s], reinterpret_cast<void**>(&d[kind])), nullptr);
    DecodeStride(8 << s, d[0], d[1], d[2], d[3], whole, 0.5f, dets);
  }
  ReleaseValues(*ort, out);
  return dets;
}

// The astronaut scaled by k and pasted at (x, y) is found, with its left iris where the picture put it.
void ExpectAstronautAt(const Picture& astronaut, const std::vector<Face>& faces, float k, int x, int y) {
  const std::vector<Face> full = Find(astronaut);
  ASSERT_EQ(full.size(), 1u);
  ASSERT_EQ(faces.size(), 1u);
  const Pt want{full[0].leftIris[0].x * k + x, full[0].leftIris[0].y * k + y};
  const float eyes = Distance(full[0].leftIris[0], full[0].rightIris[0]) * k;
  EXPECT_LT(Distance(faces[0].leftIris[0], want), 0.25f * eyes);
}

TEST_F(FacesModelTest, SmallFaceIsFoundByTheTilePasses) {
  // The face, about 90 pixels wide at full size, is about 13 pixels wide here: the whole-image pass (at half
  // size) does not see it, a tile pass does.
  const Picture astronaut = Sample("astronaut.png");
  const Picture p = Pasted(astronaut, 0.15f, 700, 400, 1280, 720);
  EXPECT_TRUE(WholeImagePass(Img{p.rgba.data(), p.w, p.h, p.w * 4}).empty());
  ExpectAstronautAt(astronaut, Find(p), 0.15f, 700, 400);
}

TEST_F(FacesModelTest, FaceFillingTheFrameIsFoundByTheHalfSizeRetry) {
  // A face about 800 pixels wide in a 640 x 640 frame is too large for the detector; at half size on the grey
  // canvas it is found.
  const Picture astronaut = Sample("astronaut.png");
  const float k = 9;
  const int x = static_cast<int>(320 - 223 * k), y = static_cast<int>(320 - 120 * k);
  const Picture p = Pasted(astronaut, k, x, y, 640, 640);
  EXPECT_TRUE(DetectFacesOnnx(p.rgba.data(), p.w, p.h, p.w * 4, nullptr, true).empty());
  ExpectAstronautAt(astronaut, Find(p), k, x, y);
}

TEST_F(FacesModelTest, ShiftedFrameIsTrackedAndALostFaceBringsTheDetectorBack) {
  const Picture astronaut = Sample("astronaut.png");
  const Picture first = Pasted(astronaut, 0.8f, 300, 100, 1280, 720);
  const std::vector<Face> faces = Find(first, kFmtBgra8, nullptr, false);
  ASSERT_EQ(faces.size(), 1u);

  const Picture shifted = Pasted(astronaut, 0.8f, 303, 102, 1280, 720);
  const Runs before = Count();
  const std::vector<Face> tracked = Find(shifted, kFmtBgra8, &faces, false);
  Runs after = Count();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(after.detector, before.detector);
  EXPECT_EQ(after.landmarks, before.landmarks + 1);
  EXPECT_NEAR(tracked[0].leftIris[0].x, faces[0].leftIris[0].x + 3, 1.5f);
  EXPECT_NEAR(tracked[0].leftIris[0].y, faces[0].leftIris[0].y + 2, 1.5f);
  // The frame converted only the pixels of the tracking crop: the same mesh as from the whole image.
  const std::vector<Face> whole =
      DetectFacesOnnx(shifted.rgba.data(), shifted.w, shifted.h, shifted.w * 4, &faces, false);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(std::memcmp(tracked[0].mesh.data(), whole[0].mesh.data(), kMeshPoints * sizeof(Pt)), 0);

  // The face jumps across the frame: tracking loses it, and the detector finds it on the rest of the frame, made
  // only then.
  const Picture jumped = Pasted(astronaut, 0.8f, 800, 300, 1280, 720);
  const std::vector<Face> found = Find(jumped, kFmtBgra8, &tracked, false);
  const std::vector<Face> foundWhole =
      DetectFacesOnnx(jumped.rgba.data(), jumped.w, jumped.h, jumped.w * 4, &tracked, false);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(foundWhole.size(), 1u);
  EXPECT_GT(found[0].leftIris[0].x, 800);
  EXPECT_EQ(std::memcmp(found[0].mesh.data(), foundWhole[0].mesh.data(), kMeshPoints * sizeof(Pt)), 0);

  // The face leaves the frame: tracking loses it and the detector runs, finding nothing.
  const Picture empty = Pasted(astronaut, 0.0f, 0, 0, 1280, 720);
  after = Count();
  const std::vector<Face> none = Find(empty, kFmtBgra8, &found, false);
  EXPECT_TRUE(none.empty());
  EXPECT_GT(Count().detector, after.detector);
}

TEST_F(FacesModelTest, AFrameWhoseKeyTheCallerHoldsFindsTheSameFaces) {
  const Picture astronaut = Sample("astronaut.png");
  test::HostFrame first(Pasted(astronaut, 0.8f, 300, 100, 1280, 720).rgba, 1280, 720, kFmtBgra8);
  test::HostFrame next(Pasted(astronaut, 0.8f, 303, 102, 1280, 720).rgba, 1280, 720, kFmtBgra8);
  const std::vector<Face> earlier = FindFaces(first.layer, kFmtBgra8, nullptr, nullptr, true);
  ASSERT_EQ(earlier.size(), 1u);
  const uint64_t key = FaceFindingKey(next.layer, kFmtBgra8);
  auto forget = [] {
    FaceListCache& cache = ProcessFaceListCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.lists.clear();
    cache.ages.clear();
  };
  for (const bool detect : {false, true}) {
    SCOPED_TRACE(detect ? "detector" : "tracked");
    forget();
    uint64_t hash = 0;
    const std::vector<Face> worked = FindFaces(next.layer, kFmtBgra8, &hash, &earlier, detect);
    EXPECT_EQ(hash, key);
    forget();
    const Runs before = Count();
    const std::vector<Face> held = FindFacesByKey(next.layer, kFmtBgra8, key, &earlier, detect);
    EXPECT_GT(Count().landmarks, before.landmarks);  // found, not taken from the cache
    EXPECT_TRUE(test::SameFaces(held, worked));
    // Under its key: the same frame is a cache hit now.
    const Runs after = Count();
    EXPECT_TRUE(test::SameFaces(FindFaces(next.layer, kFmtBgra8, nullptr, &earlier, detect), held));
    EXPECT_EQ(Count().landmarks, after.landmarks);
  }
}

TEST_F(FacesModelTest, IdenticalPixelsHitTheCacheAndOldEntriesAreForgotten) {
  const Picture p = Pasted(Sample("astronaut.png"), 0.7f, 100, 50, 900, 500);
  const std::vector<Face> a = Find(p);
  ASSERT_EQ(a.size(), 1u);
  const Runs before = Count();
  const std::vector<Face> empty;
  const std::vector<Face> b = Find(p, kFmtArgb32f, &empty, false);  // other layout and arguments, same image
  const Runs after = Count();
  EXPECT_EQ(after.detector, before.detector);
  EXPECT_EQ(after.landmarks, before.landmarks);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].mesh[200].x, a[0].mesh[200].x);

  // 48 other images (too small to search, cached all the same) push the first one out.
  for (int i = 0; i < 48; ++i) {
    std::vector<uint8_t> tiny(20 * 20 * 4, static_cast<uint8_t>(200 - i));
    DetectFacesCached(tiny.data(), 20, 20, 80, nullptr, nullptr, true);
  }
  EXPECT_EQ(Find(p).size(), 1u);
  EXPECT_GT(Count().detector, after.detector);
}

TEST_F(FacesModelTest, FullHdFrameIsSearchedAt1280x720) {
  const Picture p = Sample("obama-1080p.jpg");
  ASSERT_EQ(p.w, 1920);
  ASSERT_EQ(p.h, 1080);
  // The image face finding should see: every third column and row of each three-by-two block, by nearest sample.
  std::vector<uint8_t> image(1280 * 720 * 4);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      const int fx = std::min(1919, static_cast<int>(x / (2.0f / 3))),
                fy = std::min(1079, static_cast<int>(y / (2.0f / 3)));
      std::copy(&p.rgba[(static_cast<size_t>(fy) * 1920 + fx) * 4],
                &p.rgba[(static_cast<size_t>(fy) * 1920 + fx) * 4] + 3,
                &image[(static_cast<size_t>(y) * 1280 + x) * 4]);
      image[(static_cast<size_t>(y) * 1280 + x) * 4 + 3] = 255;
    }
  uint64_t hash = 0;
  const std::vector<Face> faces = Find(p, kFmtArgb8, nullptr, true, &hash);
  EXPECT_EQ(hash, ImageKey(image.data(), 1280, 720, 1280 * 4));
  ASSERT_EQ(faces.size(), 1u);
  const std::vector<Face> inImage = DetectFacesCached(image.data(), 1280, 720, 1280 * 4, nullptr, nullptr, true);
  ASSERT_EQ(inImage.size(), 1u);
  for (size_t k = 0; k < faces[0].jaw.size(); ++k) {
    EXPECT_NEAR(faces[0].jaw[k].x, inImage[0].jaw[k].x * 1.5f, 1e-2);
    EXPECT_NEAR(faces[0].jaw[k].y, inImage[0].jaw[k].y * 1.5f, 1e-2);
  }
  EXPECT_EQ(faces[0].box.cx, inImage[0].box.cx);  // box and mesh stay in image pixels
  EXPECT_EQ(faces[0].mesh[10].y, inImage[0].mesh[10].y);
  // The face is the one the detector sees at about 250 x 320 frame pixels.
  const float jawWidth = Distance(faces[0].jaw.front(), faces[0].jaw[21]);
  EXPECT_GT(jawWidth, 150);
  EXPECT_LT(jawWidth, 450);
}

TEST_F(FacesModelTest, AllFiveLayoutsGiveTheSameFaces) {
  const Picture p = Sample("two_people.jpg");
  uint64_t firstHash = 0;
  std::vector<Face> first;
  for (Fmt fmt : {kFmtBgra8, kFmtArgb8, kFmtArgb16, kFmtArgb32f, kFmtBgra32f}) {
    SCOPED_TRACE(testing::Message() << "fmt " << fmt);
    uint64_t hash = 0;
    const std::vector<Face> faces = Find(p, fmt, nullptr, true, &hash);
    ASSERT_EQ(faces.size(), 2u);
    if (first.empty()) {
      first = faces;
      firstHash = hash;
      continue;
    }
    EXPECT_EQ(hash, firstHash);
    for (size_t i = 0; i < faces.size(); ++i)
      for (size_t k = 0; k < faces[i].outerLips.size(); ++k)
        EXPECT_EQ(faces[i].outerLips[k].x, first[i].outerLips[k].x);
  }
}

TEST_F(FacesModelTest, CorruptModelWithTheRealRuntimeGivesNoFaces) {
  test::TempFolder folder;
  namespace fs = std::filesystem;
  // A link saves copying the runtime; where links cannot be made (Windows without the right), copy instead.
  for (const char* name : {kRuntimeFile, kDetectorModelFile}) {
    std::error_code linkError;
    fs::create_symlink(fs::path(BRIVANA_BIN_DIR) / name, folder.path() / name, linkError);
    if (linkError) fs::copy_file(fs::path(BRIVANA_BIN_DIR) / name, folder.path() / name);
  }
  test::WriteText(folder.path() / kLandmarkModelFile, "this is not an ONNX model");
  OrtLoader& loader = test::NewLoader(folder.str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetOrt(loader), nullptr);
  const Picture p = Sample("astronaut.png");
  EXPECT_TRUE(DetectFacesOnnx(loader, p.rgba.data(), p.w, p.h, p.w * 4, nullptr, true).empty());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("face finding off ("), std::string::npos) << log;
  EXPECT_NE(log.find(kLandmarkModelFile), std::string::npos) << log;
}

}  // namespace
}  // namespace brivana
