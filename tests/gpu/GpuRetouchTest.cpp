// RetouchFace on a real face with the GPU lanes of the process-wide context: the same picture whichever path ran,
// the speed report's GPU parts filled, and the CPU finishing the face whenever the GPU fails or declines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"
#include "plugin/retouch/FaceGeometry.h"
#include "plugin/retouch/Retouch.h"
#include "plugin/retouch/Scale.h"
#include "plugin/services/SpeedReport.h"
#include "plugin/services/SpeedSources.h"
#include "retouch/FaceFixture.h"

namespace brivana {
namespace {

using gputest::MaxDiff;

// The astronaut photograph enlarged so that the face is about 640 pixels wide (the reduced path), its face crop
// and the face in crop coordinates.
struct Subject {
  Crop crop;
  Face face;
};

Subject LoadSubject() {
  Subject s;
  const std::vector<Face> faces = testing::LoadFaces(testing::FixturePath("astronaut"));
  const testing::Photo photo = testing::LoadPhoto(testing::SamplePath("astronaut.png"));
  if (faces.empty() || photo.width == 0) return s;
  const float k = 640.0f / MeasureFace(faces[0], 0.5f).faceWidth;
  testing::Photo big;
  big.width = static_cast<int>(std::lround(photo.width * k));
  big.height = static_cast<int>(std::lround(photo.height * k));
  big.rgb.resize(static_cast<size_t>(big.width) * big.height * 3);
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<float> plane(static_cast<size_t>(photo.width) * photo.height);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = photo.rgb[i * 3 + ch];
    const std::vector<float> up = enlarge(ViewOf(plane, photo.width, photo.height), big.width, big.height);
    for (size_t i = 0; i < up.size(); ++i) big.rgb[i * 3 + ch] = up[i];
  }
  Face face = faces[0];
  const float kx = static_cast<float>(big.width) / photo.width, ky = static_cast<float>(big.height) / photo.height;
  for (std::vector<Pt>* set : {&face.jaw, &face.leftEye, &face.rightEye, &face.leftBrow, &face.rightBrow,
                               &face.outerLips, &face.innerLips, &face.nose, &face.leftIris, &face.rightIris}) {
    for (Pt& p : *set) p = {p.x * kx, p.y * ky};
  }
  const RegionBox b = FaceRegionBox(face, Settings());
  const float box[4] = {b.x0, b.y0, b.x1, b.y1};
  const CropRect rect = CropRectOf(box, big.width, big.height);
  s.crop = testing::CutCrop(big, rect);
  s.face = FaceInCrop(face, rect.x0, rect.y0);
  return s;
}

// Smoothing, pores and two reshape sliders: every full-resolution step has work to do.
Settings Busy() {
  Settings s;
  s.smooth = 0.7f;
  s.texture = 1.4f;
  s.slimFace = 0.5f;
  s.enlargeEyes = 0.3f;
  return s;
}

const Subject& TheSubject() {
  static const Subject* s = new Subject(LoadSubject());
  return *s;
}

Crop Retouched() {
  Crop c = TheSubject().crop;
  RetouchFace(c, TheSubject().face, Busy());
  return c;
}

float Diff(const Crop& a, const Crop& b) {
  return std::max({MaxDiff(a.Y, b.Y), MaxDiff(a.Cb, b.Cb), MaxDiff(a.Cr, b.Cr)});
}

// Switches the blurs or the face steps of every lane of the process-wide context, under the lanes' locks.
void SetLanes(bool blur, bool face) {
  for (GpuLane* lane : GetGpuContext().lanes) {
    const std::lock_guard<std::mutex> hold(lane->lock);
    lane->blurOk = blur;
    lane->faceOk = face;
  }
}

std::string ReferencePath(const char* name) { return std::string(BRIVANA_BIN_DIR) + "/gpu_retouch_" + name + ".bin"; }

void Save(const Crop& c, const char* name) {
  std::ofstream out(ReferencePath(name), std::ios::binary);
  for (const std::vector<float>* p : {&c.Y, &c.Cb, &c.Cr}) {
    out.write(reinterpret_cast<const char*>(p->data()), static_cast<std::streamsize>(p->size() * sizeof(float)));
  }
}

Crop Load(const char* name) {
  Crop c = TheSubject().crop;
  std::ifstream in(ReferencePath(name), std::ios::binary);
  for (std::vector<float>* p : {&c.Y, &c.Cb, &c.Cr}) {
    in.read(reinterpret_cast<char*>(p->data()), static_cast<std::streamsize>(p->size() * sizeof(float)));
  }
  if (!in) c.Y.clear();
  return c;
}

// True in the process a death test starts: it runs the test body again up to the death test, and must not make
// the GPU context before the statement sets its faults.
bool InDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

class GpuRetouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TheSubject().crop.width == 0) GTEST_SKIP() << "astronaut photograph or its recorded face missing";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  }
};

// The three paths on one face: GPU blurs and GPU face steps, GPU blurs with the CPU face steps (the path a
// compile error in Texture leaves), and the CPU alone. The face steps agree within 0.002 (the face self-test's
// bound); the CPU alone differs by as much as the three-box blur differs from a true Gaussian. The speed report charges
// each path its own parts. The references are kept for the fallback tests below, which run in processes of their own.
TEST_F(GpuRetouchTest, GpuAndCpuPathsGiveTheSamePicture) {
  ASSERT_GE(GpuAdapterIndex(), 0);
  ASSERT_TRUE(GetGpuContext().lanes[0]->faceOk);
  ResetSpeedReport();
  const Crop gpu = Retouched();
  EXPECT_GT(Speed().slots[kSlotGpuUploadShrink].load(), 0);
  EXPECT_GT(Speed().slots[kSlotGpuFinishDownload].load(), 0);
  EXPECT_EQ(Speed().slots[kSlotCpuFullRes].load(), 0);

  SetLanes(true, false);
  ResetSpeedReport();
  const Crop cpuFace = Retouched();
  EXPECT_EQ(Speed().slots[kSlotGpuFinishDownload].load(), 0);
  EXPECT_GT(Speed().slots[kSlotCpuFullRes].load(), 0);
  SetLanes(false, false);
  const Crop cpu = Retouched();
  SetLanes(true, true);

  ASSERT_GT(Diff(gpu, TheSubject().crop), 0.01f) << "the retouch changed nothing";
  EXPECT_LT(Diff(gpu, cpuFace), 0.002f);
  double mean = 0;
  for (size_t i = 0; i < cpu.Y.size(); ++i) mean += std::fabs(gpu.Y[i] - cpu.Y[i]);
  mean /= static_cast<double>(cpu.Y.size());
  // Gaussian against three boxes: a few thousandths at most, a ten-thousandth on average.
  EXPECT_LT(Diff(gpu, cpu), 0.01f);
  EXPECT_LT(mean, 5e-4);
  std::printf(
      "[ figures  ] %dx%d crop, face 640 px: GPU face steps vs CPU face steps max %.3g; "
      "all GPU vs all CPU max %.3g, mean |dY| %.3g\n",
      gpu.width, gpu.height, Diff(gpu, cpuFace), Diff(gpu, cpu), mean);
}

// Each fallback runs in a process of its own, whose GPU context is made with the fault in place.

// In a fresh process whose compiler fails on BlurH: no lanes, no adapter for DirectML, the CPU retouch exactly.
TEST_F(GpuRetouchTest, CompileErrorInBlurHLeavesEverythingOnTheCpu) {
  // The expected picture is made here, with the lanes switched off, and read by the process of the test.
  if (!InDeathTestChild()) {
    SetLanes(false, false);
    Save(Retouched(), "cpu");
    SetLanes(true, true);
  }
  const Crop expected = Load("cpu");
  ASSERT_FALSE(expected.Y.empty());
  EXPECT_EXIT(
      {
        d3d11standin::StandinFaults f;
        f.compileError = "BlurH";
        d3d11standin::SetStandinFaults(f);
        const bool ok = GpuAdapterIndex() == -1 && GetGpuContext().lanes.empty() && Diff(Retouched(), expected) == 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "shader BlurH failed: ");
}

// The device of the lane that holds the face goes away during the final read-back: the face is finished on the
// CPU from the planes the GPU shrank, with the time charged to both parts, and that lane stays off.
TEST_F(GpuRetouchTest, DeviceRemovedDuringTheFaceReadBackFinishesOnTheCpu) {
  if (!InDeathTestChild()) {
    SetLanes(true, false);
    Save(Retouched(), "cpuface");
    SetLanes(true, true);
  }
  const Crop expected = Load("cpuface");
  ASSERT_FALSE(expected.Y.empty());
  EXPECT_EXIT(
      {
        // The finish reads back whole crop planes; every other read-back of the retouch is of reduced planes.
        d3d11standin::StandinFaults f;
        f.removeDeviceAtMapOfBytes = expected.Y.size() * sizeof(float);
        d3d11standin::SetStandinFaults(f);
        ResetSpeedReport();
        const Crop c = Retouched();
        int off = 0;
        for (GpuLane* lane : GetGpuContext().lanes) off += lane->faceOk ? 0 : 1;
        const bool ok = Diff(c, expected) < 0.002f && off == 1 && Speed().slots[kSlotGpuFinishDownload] > 0 &&
                        Speed().slots[kSlotCpuFullRes] > 0;
        std::fprintf(stderr, "difference %g, lanes off %d\n", Diff(c, expected), off);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "reading face results failed \\(0x887a0005\\)");
}

}  // namespace
}  // namespace brivana
