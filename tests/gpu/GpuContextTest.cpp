// Making the GPU context on machines of every kind the stand-in can play: which adapter is chosen, how many lanes
// come up, what the self-tests decide, and the one log line each failure leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"

namespace brivana {
namespace {

using d3d11standin::StandinAdapter;
using d3d11standin::StandinFaults;

constexpr uint64_t kGiB = 1ull << 30;

StandinFaults Adapters(std::vector<StandinAdapter> adapters) {
  StandinFaults f;
  f.replaceAdapters = true;
  f.adapters = std::move(adapters);
  return f;
}

StandinFaults Faults(void (*set)(StandinFaults&)) {
  StandinFaults f;
  set(f);
  return f;
}

struct Made {
  size_t lanes = 0;
  int adapterIndex = -1;
  bool blurOk = false, faceOk = false;
  bool warpKernel = false;
  size_t budget = 0;
  std::string log;
};

Made Make(const StandinFaults& faults) {
  d3d11standin::SetStandinFaults(faults);
  ::testing::internal::CaptureStderr();
  GpuContext context;
  CreateGpuContext(context);
  Made m;
  m.log = ::testing::internal::GetCapturedStderr();
  m.lanes = context.lanes.size();
  m.adapterIndex = context.adapterIndex;
  if (!context.lanes.empty()) {
    m.blurOk = context.lanes[0]->blurOk;
    m.faceOk = context.lanes[0]->faceOk;
    m.warpKernel = context.lanes[0]->kernels[kWarp] != nullptr;
    m.budget = context.lanes[0]->budget;
    for (GpuLane* lane : context.lanes) {
      EXPECT_EQ(lane->blurOk, m.blurOk);
      EXPECT_EQ(lane->faceOk, m.faceOk);
    }
  }
  ReleaseGpuContext(context);
  d3d11standin::SetStandinFaults({});
  return m;
}

struct Case {
  const char* name;
  StandinFaults faults;
  size_t lanes;
  int adapterIndex;
  bool blurOk, faceOk;
  std::vector<std::string> logged;  // each must appear
  std::vector<std::string> absent;  // none may appear
};

TEST(GpuContextTest, AdapterChoiceLanesSelfTestsAndLogLines) {
  const std::string device = d3d11standin::StandinVulkanDeviceName();
  ASSERT_FALSE(device.empty()) << "the stand-in found no Vulkan device";
  const std::string faceLine = "full-resolution face steps (scale, pores, reshape) on the GPU";
  // clang-format off
  const std::vector<Case> cases = {
      {"the machine's device", {}, 4, 0, true, true, {"for the retouch blurs, 4 lanes", faceLine}, {}},
      {"no DXGI", Faults([](StandinFaults& f) { f.noFactory = true; }), 0, -1, false, false,
       {"no DXGI: using the CPU"}, {}},
      {"only a software adapter", Adapters({{L"Microsoft Basic Render Driver", 0, true}}), 0, -1, false, false,
       {"no GPU found: using the CPU"}, {}},
      {"no adapter", Adapters({}), 0, -1, false, false, {"no GPU found: using the CPU"}, {}},
      {"most memory wins", Adapters({{L"Small", kGiB, false}, {L"Large", 2 * kGiB, false}}), 4, 1, true, true,
       {"using Large (2048 MB) for the retouch blurs, 4 lanes"}, {}},
      {"the first wins a tie", Adapters({{L"First", 2 * kGiB, false}, {L"Second", 2 * kGiB, false}}), 4, 0, true,
       true, {"using First (2048 MB)"}, {}},
      {"software skipped however large",
       Adapters({{L"Soft", 8 * kGiB, true}, {L"Caf\u00e9 GPU", kGiB, false}}), 4, 1, true, true,
       {"using Caf\xc3\xa9 GPU (1024 MB)"}, {}},
      {"compile error in BlurH", Faults([](StandinFaults& f) { f.compileError = "BlurH"; }), 0, 0, false, false,
       {"shader BlurH failed: Brivana(1,1): error X3000: injected failure in BlurH"}, {"for the retouch blurs"}},
      {"compile error in Texture", Faults([](StandinFaults& f) { f.compileError = "Texture"; }), 4, 0, true, false,
       {"shader Texture failed: ", "for the retouch blurs, 4 lanes"}, {faceLine}},
      {"no device at all", Faults([](StandinFaults& f) { f.failDevice = 0; }), 0, 0, false, false,
       {device + ": no Direct3D 11 device (0x887a0004): using the CPU"}, {}},
      {"two devices, then none", Faults([](StandinFaults& f) { f.failDevice = 2; }), 2, 0, true, true,
       {"for the retouch blurs, 2 lanes"}, {"no Direct3D 11 device"}},
      {"a runtime without level 11.1", Faults([](StandinFaults& f) { f.noFeatureLevel11_1 = true; }), 4, 0, true,
       true, {"4 lanes"}, {}},
      {"a blur kernel the device refuses", Faults([](StandinFaults& f) { f.createShaderError = "Divide"; }), 0, 0,
       false, false, {}, {"for the retouch blurs"}},
      {"a face kernel the device refuses", Faults([](StandinFaults& f) { f.createShaderError = "Warp"; }), 4, 0, true,
       false, {"4 lanes"}, {faceLine}},
      {"no constant buffer for the first lane", Faults([](StandinFaults& f) { f.failBuffer = 0; }), 0, 0, false,
       false, {}, {"for the retouch blurs"}},
      {"Gaussian off by 0.3 %", Faults([](StandinFaults& f) { f.offKernel = "BlurH", f.offBy = 0.003f; }), 4, 0, false,
       false, {"self-test failed on job 0 (max difference 0.003"}, {"for the retouch blurs", faceLine}},
      // A Gaussian off by little still fails: outside the mask the normalised blur divides the error by the floor.
      {"Gaussian off by 0.1 %", Faults([](StandinFaults& f) { f.offKernel = "BlurH", f.offBy = 0.001f; }), 4, 0, false,
       false, {"self-test failed on job 1 (max difference 1)"}, {"for the retouch blurs"}},
      {"enlargement off by 0.1 %", Faults([](StandinFaults& f) { f.offKernel = "Enlarge", f.offBy = 0.001f; }), 4, 0,
       true, true, {"4 lanes", faceLine}, {"self-test failed"}},
      {"enlargement off by 0.25 %", Faults([](StandinFaults& f) { f.offKernel = "Enlarge", f.offBy = -0.0025f; }), 4,
       0, false, false, {"self-test failed on job 2 (max difference 0.0025"}, {"for the retouch blurs"}},
      {"quarter-size path off", Faults([](StandinFaults& f) { f.offKernel = "Shrink", f.offBy = -0.01f; }), 4, 0,
       false, false, {"self-test failed on job 2 (max difference 0.01"}, {"for the retouch blurs"}},
      {"normalisation off", Faults([](StandinFaults& f) { f.offKernel = "Divide", f.offBy = 0.005f; }), 4, 0, false,
       false, {"self-test failed on job 1 "}, {"for the retouch blurs"}},
      {"warp off by 0.3 %", Faults([](StandinFaults& f) { f.offKernel = "Warp", f.offBy = 0.003f; }), 4, 0, true,
       false, {"4 lanes", "face self-test failed (max difference 0.003"}, {faceLine}},
      {"pores off", Faults([](StandinFaults& f) { f.offKernel = "Texture", f.offBy = 0.01f; }), 4, 0, true, false,
       {"face self-test failed (max difference 0.01"}, {faceLine}},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made m = Make(c.faults);
    EXPECT_EQ(m.lanes, c.lanes);
    EXPECT_EQ(m.adapterIndex, c.adapterIndex);
    EXPECT_EQ(m.blurOk, c.blurOk);
    EXPECT_EQ(m.faceOk, c.faceOk);
    for (const std::string& s : c.logged) EXPECT_NE(m.log.find(s), std::string::npos) << s << "\nlog:\n" << m.log;
    for (const std::string& s : c.absent) EXPECT_EQ(m.log.find(s), std::string::npos) << s << "\nlog:\n" << m.log;
  }
}

// A failed face kernel stops the compilation there: the kernels after it are not made.
TEST(GpuContextTest, FaceKernelsAfterAFailedOneAreNotCompiled) {
  StandinFaults f;
  f.compileError = "Texture";
  const Made m = Make(f);
  ASSERT_EQ(m.lanes, 4u);
  EXPECT_FALSE(m.warpKernel);
}

// The pools may hold a sixteenth of the adapter's dedicated memory, at most 384 MiB.
TEST(GpuContextTest, PoolBudgetFollowsTheAdapterMemory) {
  EXPECT_EQ(Make(Adapters({{L"A", kGiB, false}})).budget, kGiB / 16);
  EXPECT_EQ(Make(Adapters({{L"B", 16 * kGiB, false}})).budget, 402653184u);
}

}  // namespace
}  // namespace brivana
