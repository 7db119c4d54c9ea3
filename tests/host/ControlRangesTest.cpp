// Control values a host should never pass (expressions, scripts, old projects and other hosts pass them anyway),
// rendered through the emulated host with the real compositor and retouch on a painted face: every slider and
// popup at values outside its range must render exactly as at the value it is held to, and finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host/RenderRecorder.h"
#include "plugin/host/Controls.h"
#include "plugin/host/RenderSeams.h"
#include "retouch/SyntheticFace.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Layout;

constexpr int kWidth = 96, kHeight = 128, kFrames = 8, kFrame = 4;

// A face small enough for a quick render under the sanitizers, with every feature set the retouch reads.
const Face& SceneFace() {
  static const Face face = [] {
    Face f = testing::MakeFace(48.0f, 46.0f, 44.0f);
    f.mesh.assign(478, Pt{48.0f, 60.0f});
    f.box = {48.0f, 60.0f, 44.0f, 0.0f};
    return f;
  }();
  return face;
}

std::vector<Face> SceneFinder(const PF_LayerDef&, Fmt, uint64_t* hashOut, const std::vector<Face>*, bool) {
  if (hashOut) *hashOut = 77;
  return {SceneFace()};
}

// Every frame of the clip is the painted face.
hostemu::Clip FaceClip(Layout layout) {
  const Crop painted = testing::PaintFace(SceneFace(), kWidth, kHeight);
  std::shared_ptr<hostemu::World> world = hostemu::NewWorld(layout, kWidth, kHeight, 16);
  const Fmt fmt = test::FmtOf(layout);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      float r, g, b;
      YCbCrToRgb(painted.Y[i], painted.Cb[i], painted.Cr[i], r, g, b);
      uint8_t* row = reinterpret_cast<uint8_t*>(world->world.data) + static_cast<size_t>(y) * world->world.rowbytes;
      WritePixel(row + static_cast<size_t>(x) * BytesPerPixel(fmt), fmt, r, g, b);
    }
  }
  hostemu::Clip clip;
  clip.layout = layout;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frame = [world](int64_t i) { return i >= 0 && i < kFrames ? world : nullptr; };
  return clip;
}

struct FaceSeam {
  FaceSeam() { SetRenderSeams({SceneFinder, nullptr}); }
  ~FaceSeam() { SetRenderSeams({}); }
};

Layout FloatLayout(App app) { return app == App::PremierePro ? Layout::Bgra32f : Layout::Argb32f; }

// A set-up host with the controls at their defaults, except a colour filter, so that Filter Amount counts too.
std::unique_ptr<hostemu::Host> FaceHost(App app) {
  auto host = std::make_unique<hostemu::Host>(test::LinkedModule(), app);
  host->GlobalSetup();
  host->ParamsSetup();
  host->state().clip = FaceClip(FloatLayout(app));
  host->Param(kParamFilter).def.u.pd.value = 2;  // Warm
  return host;
}

// The output bytes of frame kFrame with one control set to a value (sliders) or a choice (popups).
std::vector<uint8_t> RenderWith(App app, const Control& c, double value) {
  auto host = FaceHost(app);
  PF_ParamDef& def = host->Param(c.position).def;
  if (c.kind == ControlKind::FloatSlider) {
    def.u.fs_d.value = value;
  } else {
    def.u.pd.value = static_cast<PF_ParamValue>(value);
  }
  auto output = hostemu::NewWorld(FloatLayout(app), kWidth, kHeight);
  const hostemu::FrameResult r = host->RenderFrame(kFrame, *output);
  EXPECT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(r.leftCheckedOut, 0);
  return std::vector<uint8_t>(output->bytes.begin(), output->bytes.end());
}

bool AllFinite(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
    float v;
    std::memcpy(&v, &bytes[i], sizeof v);
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The value a slider is held to.
double Held(const Control& c, double v) { return std::isnan(v) ? c.dflt : std::fmin(std::fmax(v, c.min), c.max); }

TEST(ControlRanges, EverySliderAndPopupOutsideItsRangeRendersAsAtTheValueItIsHeldTo) {
  FaceSeam seam;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double popupValues[] = {0, -1, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)};
  // The full table through After Effects' smart render; Premiere Pro's classic render reads the same values from
  // its parameter array, so one wild value per control there.
  for (App app : {App::AfterEffects, App::PremierePro}) {
    SCOPED_TRACE(app == App::PremierePro ? "Premiere Pro" : "After Effects");
    std::map<std::pair<int, double>, std::vector<uint8_t>> oracles;
    auto oracle = [&](const Control& c, double held) -> const std::vector<uint8_t>& {
      auto it = oracles.find({c.position, held});
      if (it == oracles.end()) it = oracles.emplace(std::make_pair(c.position, held), RenderWith(app, c, held)).first;
      return it->second;
    };
    for (const Control& c : Controls()) {
      // Built whole rather than assigned: GCC 12 misreads an assignment into an empty vector as a copy from null.
      std::vector<double> values;
      if (c.kind == ControlKind::FloatSlider) {
        values = app == App::PremierePro
                     ? std::vector<double>{1e300}
                     : std::vector<double>{nan, inf, -inf, 1e300, -1e300, 2147483648.0, c.max + 1, c.min - 1};
      } else if (c.kind == ControlKind::Popup && c.position != kParamLook) {
        values = std::vector<double>(std::begin(popupValues), std::end(popupValues));
        values.push_back(c.choices + 1);
        if (app == App::PremierePro) values = std::vector<double>{static_cast<double>(c.choices + 1)};
      }
      for (double v : values) {
        SCOPED_TRACE(::testing::Message() << c.name << " = " << v);
        const double held = c.kind == ControlKind::FloatSlider ? Held(c, v) : c.dflt;
        const std::vector<uint8_t> out = RenderWith(app, c, v);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_TRUE(out == oracle(c, held)) << "differs from the render at " << held;
      }
    }
  }
}

// A Look value outside the choices counts as Custom: no control changes.
TEST(ControlRanges, LookOutsideItsChoicesChangesNoControl) {
  for (const PF_ParamValue look : {0, -1, 8, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(look);
    auto host = FaceHost(App::AfterEffects);
    host->Param(kParamLook).def.u.pd.value = look;
    std::vector<int> changed;
    EXPECT_EQ(host->UserChangedParam(kParamLook, &changed), PF_Err_NONE);
    EXPECT_TRUE(changed.empty());
  }
}

}  // namespace
}  // namespace brivana
