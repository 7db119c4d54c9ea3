// The effect as a host drives it, with everything a host or a clip may throw at it drawn from the fuzz input: frame
// size, pixel layout and row padding, the pixel bytes (NaN, infinities and denormals included), every control
// value, the faces found, and the host's faults. Face finding is replaced by faces from the input, so that every
// run reaches the retouch without the models.
//
// What must hold: no crash or sanitizer report; the host's bookkeeping is clean (every check-out checked in, every
// suite released); a float frame of finite values within kPlainPixelLimit renders without a non-finite value.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin/faces/PointSets.h"
#include "plugin/host/Controls.h"
#include "plugin/host/Entry.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/host/RenderSeams.h"
#include "tests/fuzz/FuzzBytes.h"
#include "tests/host/FaceFixtures.h"
#include "tools/hostemu/HostEmu.h"

namespace brivana::fuzz {
namespace {

// Non-finite input pixels never spread to their neighbours: every output pixel with a non-finite channel must have
// had one in the input at the same place.
constexpr bool kCheckNonFiniteStaysPut = true;

constexpr int kMaxSide = 288;

// Float frames hold white at 1.0 and brighter light a little above it. Values near the float maximum are no
// picture; the module keeps them as the host gave them, as it keeps NaN, so they too must not spread (checked by
// the switch above).
constexpr float kPlainPixelLimit = 1e6f;

// The faces the stand-in face finder answers with during one run.
std::vector<Face>& RunFaces() {
  static std::vector<Face> faces;
  return faces;
}

std::vector<Face> FacesOfRun(const PF_LayerDef&, Fmt, uint64_t* hashOut, const std::vector<Face>*, bool) {
  if (hashOut) *hashOut = RunFaces().size();
  return RunFaces();
}

// A frontal face with every feature set at its usual size, then up to 15 of its coordinates overwritten with any
// float the input holds.
Face FaceOf(FuzzReader& in) {
  const float cx = in.Take<float>(), cy = in.Take<float>(), width = in.Take<float>();
  Face f = test::DrawnFace(cx, cy, width);
  const int pokes = static_cast<int>(in.Below(16));
  for (int k = 0; k < pokes; ++k) {
    std::vector<Pt>& set = f.*kPointSets[in.Below(10)].points;
    Pt& p = set[in.Below(static_cast<uint32_t>(set.size()))];
    (in.Flag() ? p.x : p.y) = in.Take<float>();
  }
  return f;
}

// Each control keeps its default, or takes a value in its range, or any value at all.
void SetControls(FuzzReader& in, hostemu::Host& host) {
  for (const Control& c : Controls()) {
    const uint32_t how = in.Below(8);
    if (how < 5) continue;
    PF_ParamDef& def = host.Param(c.position).def;
    switch (c.kind) {
      case ControlKind::FloatSlider:
        def.u.fs_d.value = how == 5 ? c.min + (c.max - c.min) * (in.Take<uint16_t>() / 65535.0) : in.Take<double>();
        break;
      case ControlKind::Popup:
        def.u.pd.value =
            how == 5 ? static_cast<PF_ParamValue>(1 + in.Below(static_cast<uint32_t>(c.choices))) : in.Take<int32_t>();
        break;
      case ControlKind::Checkbox:
        def.u.bd.value = in.Take<int32_t>();
        break;
      case ControlKind::Color:
        def.u.cd.value.red = in.Take<uint8_t>();
        def.u.cd.value.green = in.Take<uint8_t>();
        def.u.cd.value.blue = in.Take<uint8_t>();
        break;
      default:
        break;
    }
  }
}

void SetFaults(FuzzReader& in, hostemu::Faults& faults, int frames) {
  const uint32_t mask = in.Take<uint16_t>();
  if (mask & 1) faults.missingSuites.insert("PF World Suite");
  if (mask & 2) faults.missingSuites.insert("PF Pixel Format Suite");
  if (mask & 4) faults.missingSuites.insert("PF Utility Suite");
  if (mask & 8) faults.failCheckoutAt.insert(in.Below(static_cast<uint32_t>(frames)));
  if (mask & 16) faults.noPixelsAt.insert(in.Below(static_cast<uint32_t>(frames)));
  if (mask & 32) faults.otherSizeAt.insert(in.Below(static_cast<uint32_t>(frames)));
  if (mask & 64) faults.failParamCheckout.insert(static_cast<int>(in.Below(kParamCount)));
  if (mask & 128) faults.failGetPixelFormat = true;
  if (mask & 256) faults.failInstanceId = true;
  if (mask & 512) faults.checkoutError = PF_Err_INTERNAL_STRUCT_DAMAGED;
}

bool IsFloat(hostemu::Layout layout) {
  return layout == hostemu::Layout::Argb32f || layout == hostemu::Layout::Bgra32f;
}

// Whether any of the four channels of pixel (x, y) of a float world is NaN or infinite (or, with a limit, beyond
// it).
bool NonFiniteAt(const hostemu::World& w, int x, int y, float limit = INFINITY) {
  const auto* row = reinterpret_cast<const uint8_t*>(w.world.data) + static_cast<size_t>(y) * w.world.rowbytes;
  for (int c = 0; c < 4; ++c) {
    float v;
    std::memcpy(&v, row + (static_cast<size_t>(x) * 4 + c) * sizeof(float), sizeof v);
    if (!std::isfinite(v) || std::fabs(v) > limit) return true;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace
}  // namespace brivana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivana;
  using namespace brivana::fuzz;
  static const bool seamsSet = [] {
    SetRenderSeams({FacesOfRun, nullptr});
    return true;
  }();
  (void)seamsSet;

  FuzzReader in(data, size);
  const hostemu::Layout layout = static_cast<hostemu::Layout>(in.Below(5));
  const int width = 1 + static_cast<int>(in.Take<uint16_t>() % kMaxSide);
  const int height = 1 + static_cast<int>(in.Take<uint16_t>() % kMaxSide);
  const int padding = static_cast<int>(in.Below(4)) * 4;
  const int frames = 1 + static_cast<int>(in.Below(5));
  const int64_t frame = in.Below(static_cast<uint32_t>(frames));
  RunFaces().clear();
  const int faceCount = static_cast<int>(in.Below(4));
  for (int i = 0; i < faceCount; ++i) RunFaces().push_back(FaceOf(in));

  const hostemu::App app = layout == hostemu::Layout::Bgra8 || layout == hostemu::Layout::Bgra32f
                               ? hostemu::App::PremierePro
                               : hostemu::App::AfterEffects;
  hostemu::Module module;
  module.path = "(linked)";
  module.registration = &PluginDataEntryFunction2;
  module.effectMain = &EffectMain;
  hostemu::Host host(module, app);
  if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup() != PF_Err_NONE) return 0;
  SetControls(in, host);
  SetFaults(in, host.state().faults, frames);

  // Every frame of the clip holds the rest of the input's bytes, repeated over the rows.
  std::shared_ptr<hostemu::World> picture = hostemu::NewWorld(layout, width, height, padding);
  const std::vector<uint8_t> pixels = Repeated<uint8_t>(in.Rest(), in.RestSize(), picture->bytes.size());
  std::memcpy(picture->bytes.data(), pixels.data(), pixels.size());
  hostemu::Clip clip;
  clip.layout = layout;
  clip.width = width;
  clip.height = height;
  clip.frame = [picture, frames](int64_t i) { return i >= 0 && i < frames ? picture : nullptr; };
  host.state().clip = clip;

  std::shared_ptr<hostemu::World> output = hostemu::NewWorld(layout, width, height, padding);
  const hostemu::FrameResult result = host.RenderFrame(frame, *output);
  Check(result.leftCheckedOut == 0);
  Check(result.badCheckins == 0);
  Check(host.OutstandingSuites() == 0);

  if (result.err == PF_Err_NONE && IsFloat(layout)) {
    bool inputPlain = true;
    for (int y = 0; y < height && inputPlain; ++y)
      for (int x = 0; x < width && inputPlain; ++x) inputPlain = !NonFiniteAt(*picture, x, y, kPlainPixelLimit);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!NonFiniteAt(*output, x, y)) continue;
        Check(!inputPlain);
        if (kCheckNonFiniteStaysPut) Check(NonFiniteAt(*picture, x, y));
      }
    }
  }
  return 0;
}
