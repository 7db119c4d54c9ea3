// Face sessions: the full-resolution steps on the GPU against the CPU steps of the retouch (enlarged differences,
// pores, the reshape warp of a real face's field), their shortcuts, and the failures that must end on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"
#include "plugin/retouch/Scale.h"
#include "plugin/retouch/Warp.h"
#include "retouch/FaceFixture.h"

namespace brivana {
namespace {

using gputest::AddSteps;
using gputest::MaxDiff;
using gputest::RandomPlane;

struct Planes {
  std::vector<float> p[3];
};

Planes Random(size_t n, uint32_t seed, float lo, float hi) {
  Planes out;
  for (int c = 0; c < 3; ++c) out.p[c] = RandomPlane(n, seed + static_cast<uint32_t>(c), lo, hi);
  return out;
}

class GpuFaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d3d11standin::SetStandinFaults({});
    context_ = new GpuContext();
    CreateGpuContext(*context_);
    gputest::UseTestClock(*context_);
  }
  static void TearDownTestSuite() {
    ReleaseGpuContext(*context_);
    delete context_;
  }
  void SetUp() override {
    ASSERT_FALSE(context_->lanes.empty());
    ASSERT_TRUE(context_->lanes[0]->faceOk);
  }
  void TearDown() override { d3d11standin::SetStandinFaults({}); }

  GpuFaceSession* Begin(GpuContext& context, const Planes& full, int w, int h, int sw, int sh, Planes& small) {
    for (auto& s : small.p) s.assign(static_cast<size_t>(sw) * sh, -7.0f);
    return GpuFaceBeginIn(context, full.p[0].data(), full.p[1].data(), full.p[2].data(), w, h, sw, sh,
                          small.p[0].data(), small.p[1].data(), small.p[2].data());
  }
  static GpuContext* context_;
};
GpuContext* GpuFaceTest::context_ = nullptr;

// The astronaut's recorded face, the whole 512 x 512 photograph as the crop, four reshape sliders set: the GPU
// session gives what the CPU steps give (shrink, enlarged differences, pores over the skin mask, then Warp itself).
TEST_F(GpuFaceTest, SessionMatchesTheCpuStepsOnARealFace) {
  const std::vector<Face> faces = testing::LoadFaces(testing::FixturePath("astronaut"));
  ASSERT_FALSE(faces.empty());
  const int w = 512, h = 512, sw = 173, sh = 171;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  Settings settings;
  settings.slimFace = 0.6f;
  settings.enlargeEyes = 0.5f;
  settings.smile = -0.4f;
  settings.browLift = 0.7f;
  std::vector<Pt> field;
  int cols = 0, rows = 0, spacing = 0;
  ASSERT_TRUE(WarpField(w, h, faces[0], settings, field, cols, rows, spacing));
  const Planes full = Random(N, 31u, 0.0f, 1.0f), diff = Random(n, 41u, -0.1f, 0.1f);
  const std::vector<float> skin = RandomPlane(n, 51u);
  const float amount = 0.8f, sigma = 2.2f;

  Planes small, out;
  for (auto& o : out.p) o.assign(N, -7.0f);
  GpuFaceSession* session = Begin(*context_, full, w, h, sw, sh, small);
  ASSERT_NE(session, nullptr);
  GpuFaceSteps steps =
      AddSteps(diff.p[0].data(), diff.p[1].data(), diff.p[2].data(), out.p[0].data(), out.p[1].data(), out.p[2].data());
  steps.skin = skin.data();
  steps.amount = amount;
  steps.sigma = sigma;
  steps.field = reinterpret_cast<const float*>(field.data());
  steps.cols = cols;
  steps.rows = rows;
  steps.spacing = spacing;
  ASSERT_TRUE(GpuFaceFinish(session, steps));

  Crop ref;
  ref.width = w;
  ref.height = h;
  std::vector<float>* planes[3] = {&ref.Y, &ref.Cb, &ref.Cr};
  float d = 0;
  for (int c = 0; c < 3; ++c) {
    d = std::max(d, MaxDiff(small.p[c], shrink(ViewOf(full.p[c], w, h), sw, sh)));
    *planes[c] = full.p[c];
    const std::vector<float> up = enlarge(ViewOf(diff.p[c], sw, sh), w, h);
    for (size_t i = 0; i < N; ++i) (*planes[c])[i] += up[i];
  }
  const std::vector<float> blurred = GaussRef(ref.Y, w, h, sigma), mask = enlarge(ViewOf(skin, sw, sh), w, h);
  for (size_t i = 0; i < N; ++i) ref.Y[i] += (ref.Y[i] - blurred[i]) * amount * mask[i];
  const Crop before = ref;
  Warp(ref, faces[0], settings);
  ASSERT_NE(ref.Y, before.Y) << "the sliders moved nothing";
  for (int c = 0; c < 3; ++c) d = std::max(d, MaxDiff(out.p[c], *planes[c]));
  EXPECT_LT(d, 0.002f);
  std::printf("[ figures  ] face session on a 512x512 crop: max difference %.3g from the CPU steps\n", d);
}

// Without skin or field only the differences are added; zero differences give the uploaded planes back bit for
// bit; a sigma below 0.5 skips the pores even with a skin mask.
TEST_F(GpuFaceTest, ShortcutsOfTheFinish) {
  const int w = 301, h = 203, sw = 75, sh = 51;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  const Planes full = Random(N, 61u, -0.5f, 1.0f), diff = Random(n, 71u, -0.1f, 0.1f);
  const std::vector<float> zeros(n, 0.0f), skin(n, 1.0f);
  Planes added;
  for (int c = 0; c < 3; ++c) {
    added.p[c] = full.p[c];
    const std::vector<float> up = enlarge(ViewOf(diff.p[c], sw, sh), w, h);
    for (size_t i = 0; i < N; ++i) added.p[c][i] += up[i];
  }
  struct Case {
    const char* name;
    bool zero;
    const float* skin;
    float sigma;
    const Planes* expected;
    float bound;
  } cases[] = {{"no skin, no field", false, nullptr, 3.0f, &added, 1e-6f},
               {"zero differences", true, nullptr, 3.0f, &full, 0.0f},
               {"sigma below 0.5", false, skin.data(), 0.4f, &added, 1e-6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planes small, out;
    for (auto& o : out.p) o.assign(N, -7.0f);
    GpuFaceSession* session = Begin(*context_, full, w, h, sw, sh, small);
    ASSERT_NE(session, nullptr);
    const Planes& d = c.zero ? Planes{{zeros, zeros, zeros}} : diff;
    GpuFaceSteps steps =
        AddSteps(d.p[0].data(), d.p[1].data(), d.p[2].data(), out.p[0].data(), out.p[1].data(), out.p[2].data());
    steps.skin = c.skin;
    steps.amount = 0.9f;
    steps.sigma = c.sigma;
    ASSERT_TRUE(GpuFaceFinish(session, steps));
    for (int k = 0; k < 3; ++k) EXPECT_LE(MaxDiff(out.p[k], c.expected->p[k]), c.bound) << k;
  }
}

// Sizes: 16385 wide is declined, 16384 accepted with an 8 x 8 reduced size; a null session is false; a field too
// small for the crop would be read past its end and is refused, and the session still ends.
TEST_F(GpuFaceTest, SizesAndBadFields) {
  Planes small;
  const Planes wide = Random(16385 * 4, 81u, 0.0f, 1.0f);
  EXPECT_EQ(Begin(*context_, wide, 16385, 4, 8, 8, small), nullptr);
  EXPECT_EQ(small.p[0], std::vector<float>(64, -7.0f));
  EXPECT_EQ(Begin(*context_, wide, 16, 16, 0, 8, small), nullptr);
  GpuFaceSession* session = Begin(*context_, wide, 16384, 4, 8, 8, small);
  ASSERT_NE(session, nullptr);
  EXPECT_LE(
      MaxDiff(small.p[1],
              shrink(ViewOf(std::vector<float>(wide.p[1].begin(), wide.p[1].begin() + 16384 * 4), 16384, 4), 8, 8)),
      1e-6f);
  Planes wideOut;
  for (auto& o : wideOut.p) o.resize(16384 * 4);
  EXPECT_TRUE(GpuFaceFinish(session, AddSteps(small.p[0].data(), small.p[1].data(), small.p[2].data(),
                                              wideOut.p[0].data(), wideOut.p[1].data(), wideOut.p[2].data())));
  EXPECT_FALSE(GpuFaceFinish(nullptr, GpuFaceSteps{}));

  const int w = 200, h = 210, sw = 50, sh = 52;
  const Planes full = Random(static_cast<size_t>(w) * h, 91u, 0.0f, 1.0f);
  const std::vector<float> zeros(static_cast<size_t>(sw) * sh, 0.0f);
  const int spacing = 5, cols = (w - 1) / spacing + 2, rows = (h - 1) / spacing + 2;
  const std::vector<float> field(static_cast<size_t>(cols) * rows * 2, 0.5f);
  Planes out;
  for (auto& o : out.p) o.assign(static_cast<size_t>(w) * h, -7.0f);
  for (const int shortBy : {1, 0}) {
    session = Begin(*context_, full, w, h, sw, sh, small);
    ASSERT_NE(session, nullptr);
    GpuFaceSteps steps =
        AddSteps(zeros.data(), zeros.data(), zeros.data(), out.p[0].data(), out.p[1].data(), out.p[2].data());
    steps.field = field.data();
    steps.cols = cols - shortBy;
    steps.rows = rows;
    steps.spacing = spacing;
    EXPECT_EQ(GpuFaceFinish(session, steps), shortBy == 0);
  }
}

// The device goes away while a face is read back: that lane is off for good, a session begun on it before returns
// false without work, and neither blurs nor new sessions run on it; the log says why once.
TEST_F(GpuFaceTest, DeviceRemovedDuringReadBackSwitchesTheLaneOff) {
  d3d11standin::StandinFaults one;
  one.failDevice = 1;  // a single lane, so that every call lands on it
  d3d11standin::SetStandinFaults(one);
  GpuContext context;
  CreateGpuContext(context);
  d3d11standin::SetStandinFaults({});
  ASSERT_EQ(context.lanes.size(), 1u);
  ASSERT_TRUE(context.lanes[0]->faceOk);

  const int w = 256, h = 200, sw = 64, sh = 50;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  const Planes full = Random(N, 101u, 0.0f, 1.0f);
  const std::vector<float> zeros(n, 0.0f);
  Planes smallA, smallB, out;
  for (auto& o : out.p) o.assign(N, -7.0f);
  GpuFaceSession* a = Begin(context, full, w, h, sw, sh, smallA);
  GpuFaceSession* b = Begin(context, full, w, h, sw, sh, smallB);
  ASSERT_TRUE(a && b);

  d3d11standin::StandinFaults removed;
  removed.removeDeviceAtMap = 1;  // the second of the three read-backs of a's finish
  d3d11standin::SetStandinFaults(removed);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GpuFaceFinish(
      a, AddSteps(zeros.data(), zeros.data(), zeros.data(), out.p[0].data(), out.p[1].data(), out.p[2].data())));
  const std::string log = ::testing::internal::GetCapturedStderr();
  d3d11standin::SetStandinFaults({});
  EXPECT_NE(log.find("reading face results failed (0x887a0005)"), std::string::npos) << log;
  EXPECT_FALSE(context.lanes[0]->faceOk);
  EXPECT_FALSE(context.lanes[0]->blurOk);

  const int64_t dispatches = d3d11standin::GetStandinCounts().dispatches;
  EXPECT_FALSE(GpuFaceFinish(
      b, AddSteps(zeros.data(), zeros.data(), zeros.data(), out.p[0].data(), out.p[1].data(), out.p[2].data())));
  EXPECT_EQ(d3d11standin::GetStandinCounts().dispatches, dispatches);
  EXPECT_EQ(Begin(context, full, w, h, sw, sh, smallA), nullptr);
  std::vector<float> dst(N);
  const GpuBlurJob job{full.p[0].data(), nullptr, dst.data(), 2.0f, -1, false};
  EXPECT_FALSE(GpuBlurJobsIn(context, 1, &job, w, h, sw, sh));
  ReleaseGpuContext(context);
}

// A lane that loses its face steps between the two calls ends the session with false and keeps none of its planes.
TEST_F(GpuFaceTest, FaceStepsSwitchedOffBetweenTheCalls) {
  const int w = 256, h = 200, sw = 64, sh = 50;
  const size_t N = static_cast<size_t>(w) * h, n = static_cast<size_t>(sw) * sh;
  const Planes full = Random(N, 111u, 0.0f, 1.0f);
  const std::vector<float> zeros(n, 0.0f);
  Planes small, out;
  for (auto& o : out.p) o.assign(N, -7.0f);
  GpuFaceSession* session = Begin(*context_, full, w, h, sw, sh, small);
  ASSERT_NE(session, nullptr);
  // The session holds three planes outside its lane's pool until it ends.
  auto pooled = [&] {
    size_t bytes = 0;
    for (GpuLane* lane : context_->lanes) bytes += lane->pooledBytes;
    return bytes;
  };
  const size_t before = pooled();
  for (GpuLane* lane : context_->lanes) lane->faceOk = false;
  EXPECT_FALSE(GpuFaceFinish(
      session, AddSteps(zeros.data(), zeros.data(), zeros.data(), out.p[0].data(), out.p[1].data(), out.p[2].data())));
  for (GpuLane* lane : context_->lanes) lane->faceOk = true;
  EXPECT_EQ(pooled(), before + 3 * 4 * 65536);
  EXPECT_EQ(out.p[0], std::vector<float>(N, -7.0f));
}

}  // namespace
}  // namespace brivana
