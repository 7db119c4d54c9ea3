#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/HostFixture.h"
#include "plugin/host/ControlValues.h"
#include "plugin/host/Controls.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Host;

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.ParamsSetup(), PF_Err_NONE); }

  // The parameter array of the next command, as the host would send it.
  std::vector<PF_ParamDef*> Params(hostemu::Call& call) {
    call = host_.NewCall();
    std::vector<PF_ParamDef*> p;
    for (PF_ParamDef& d : call.paramDefs) p.push_back(&d);
    return p;
  }

  Host host_{test::LinkedModule(), App::AfterEffects};
};

TEST_F(ControlsTest, SixtySevenControlsWithDiskIdsOneToSixtySevenEachOnce) {
  const auto& params = host_.state().params;
  ASSERT_EQ(params.size(), 68u);
  EXPECT_EQ(host_.state().numParams, 68);
  std::set<A_long> ids;
  for (size_t i = 1; i < params.size(); ++i) ids.insert(params[i].def.uu.id);
  EXPECT_EQ(ids.size(), 67u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 67);
}

TEST_F(ControlsTest, DefinitionsCarryTheAgreedFields) {
  const auto& params = host_.state().params;
  int groups = 0, ends = 0, sliders = 0, popups = 0, colours = 0, checkboxes = 0;
  for (size_t i = 1; i < params.size(); ++i) {
    SCOPED_TRACE(params[i].def.name);
    const PF_ParamDef& d = params[i].def;
    EXPECT_EQ(d.flags, i == kParamLook ? PF_ParamFlag_SUPERVISE : 0);
    EXPECT_EQ(d.ui_flags, 0);
    switch (d.param_type) {
      case PF_Param_GROUP_START:
        ++groups;
        EXPECT_STRNE(d.name, "");
        break;
      case PF_Param_GROUP_END:
        ++ends;
        EXPECT_STREQ(d.name, "");
        break;
      case PF_Param_FLOAT_SLIDER: {
        ++sliders;
        const PF_FloatSliderDef& s = d.u.fs_d;
        EXPECT_EQ(s.valid_min, s.slider_min);
        EXPECT_EQ(s.valid_max, s.slider_max);
        EXPECT_TRUE(s.slider_min == 0 || s.slider_min == -100);
        EXPECT_EQ(s.value, s.dephault);
        EXPECT_GE(s.dephault, s.slider_min);
        EXPECT_LE(s.dephault, s.slider_max);
        EXPECT_EQ(s.precision, 0);
        EXPECT_EQ(s.display_flags, 0);
        EXPECT_EQ(s.fs_flags, 0u);
        EXPECT_EQ(s.curve_tolerance, 0.0f);
        break;
      }
      case PF_Param_POPUP: {
        ++popups;
        const std::string& text = params[i].text;
        EXPECT_EQ(d.u.pd.num_choices, std::count(text.begin(), text.end(), '|') + 1);
        EXPECT_EQ(d.u.pd.value, d.u.pd.dephault);
        break;
      }
      case PF_Param_COLOR:
        ++colours;
        EXPECT_EQ(d.u.cd.value.alpha, 255);
        EXPECT_EQ(std::memcmp(&d.u.cd.value, &d.u.cd.dephault, sizeof(PF_Pixel)), 0);
        break;
      case PF_Param_CHECKBOX:
        ++checkboxes;
        EXPECT_EQ(d.u.bd.value, 0);
        EXPECT_EQ(d.u.bd.dephault, 0);
        EXPECT_EQ(params[i].text, "");
        break;
      default:
        ADD_FAILURE() << "unexpected type " << d.param_type;
    }
  }
  EXPECT_EQ(groups, 8);
  EXPECT_EQ(ends, 8);
  EXPECT_EQ(sliders, 40);
  EXPECT_EQ(popups, 4);
  EXPECT_EQ(colours, 5);
  EXPECT_EQ(checkboxes, 2);
}

void ExpectSettingsEqual(const Settings& a, const Settings& b) {
#define BRIVANA_EXPECT_FIELD(f) EXPECT_EQ(a.f, b.f) << #f;
#define BRIVANA_EXPECT_RGB(f) \
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a.f[k], b.f[k]) << #f << "[" << k << "]";
  // clang-format off
  BRIVANA_EXPECT_FIELD(smooth) BRIVANA_EXPECT_FIELD(texture) BRIVANA_EXPECT_FIELD(evenSkinTone)
  BRIVANA_EXPECT_FIELD(brightenSkin) BRIVANA_EXPECT_FIELD(darkCircles) BRIVANA_EXPECT_FIELD(teethWhitening)
  BRIVANA_EXPECT_FIELD(lips) BRIVANA_EXPECT_FIELD(blush) BRIVANA_EXPECT_RGB(lipColor) BRIVANA_EXPECT_RGB(blushColor)
  BRIVANA_EXPECT_FIELD(showSkinMask) BRIVANA_EXPECT_FIELD(maskExpand) BRIVANA_EXPECT_FIELD(maskFeather)
  BRIVANA_EXPECT_FIELD(foreheadHeight) BRIVANA_EXPECT_FIELD(includeNeck) BRIVANA_EXPECT_FIELD(skinColorRange)
  BRIVANA_EXPECT_FIELD(slimFace) BRIVANA_EXPECT_FIELD(slimCheeks) BRIVANA_EXPECT_FIELD(vShapeJaw)
  BRIVANA_EXPECT_FIELD(chinLength) BRIVANA_EXPECT_FIELD(doubleChin) BRIVANA_EXPECT_FIELD(slimNose)
  BRIVANA_EXPECT_FIELD(noseSize) BRIVANA_EXPECT_FIELD(enlargeEyes) BRIVANA_EXPECT_FIELD(eyeDistance)
  BRIVANA_EXPECT_FIELD(eyeTilt) BRIVANA_EXPECT_FIELD(lipSize) BRIVANA_EXPECT_FIELD(smile)
  BRIVANA_EXPECT_FIELD(forehead) BRIVANA_EXPECT_FIELD(browLift) BRIVANA_EXPECT_FIELD(brightenEyes)
  BRIVANA_EXPECT_FIELD(whitenEyes) BRIVANA_EXPECT_FIELD(eyeColor) BRIVANA_EXPECT_RGB(irisColor)
  BRIVANA_EXPECT_FIELD(shineRemoval) BRIVANA_EXPECT_FIELD(spotRemoval) BRIVANA_EXPECT_FIELD(contour)
  BRIVANA_EXPECT_FIELD(highlight) BRIVANA_EXPECT_FIELD(brows) BRIVANA_EXPECT_RGB(browColor)
  BRIVANA_EXPECT_FIELD(eyeshadow) BRIVANA_EXPECT_RGB(eyeshadowColor) BRIVANA_EXPECT_FIELD(eyeliner)
  BRIVANA_EXPECT_FIELD(lashes) BRIVANA_EXPECT_FIELD(lipGloss)
  // clang-format on
#undef BRIVANA_EXPECT_FIELD
#undef BRIVANA_EXPECT_RGB
}

TEST_F(ControlsTest, DefaultControlsGiveDefaultSettingsAndOptions) {
  hostemu::Call call;
  const std::vector<PF_ParamDef*> p = Params(call);
  ExpectSettingsEqual(BuildSettings(p.data()), Settings{});
  const Options o = BuildOptions(p.data());
  EXPECT_EQ(o.applyTo, 0);
  EXPECT_FALSE(o.showFaceNumbers);
  EXPECT_EQ(o.stabilize, 1);
  EXPECT_EQ(o.filter, 0);
  EXPECT_EQ(o.filterAmount, 0.6f);
}

TEST_F(ControlsTest, ValuesAreScaledAsTheRecordsSay) {
  host_.Param(kParamTexture).def.u.fs_d.value = 150;
  host_.Param(kParamExpand).def.u.fs_d.value = -100;
  host_.Param(kParamChinLength).def.u.fs_d.value = 37.5;
  host_.Param(kParamLipColor).def.u.cd.value = PF_Pixel{0, 255, 0, 51};
  host_.Param(kParamShowSkinMask).def.u.bd.value = 1;
  host_.Param(kParamShowFaceNumbers).def.u.bd.value = 1;
  host_.Param(kParamApplyTo).def.u.pd.value = 7;
  host_.Param(kParamStabilize).def.u.pd.value = 1;
  host_.Param(kParamFilter).def.u.pd.value = 11;
  host_.Param(kParamFilterAmount).def.u.fs_d.value = 0;
  hostemu::Call call;
  const std::vector<PF_ParamDef*> p = Params(call);
  const Settings s = BuildSettings(p.data());
  EXPECT_EQ(s.texture, 1.5f);
  EXPECT_EQ(s.maskExpand, -1.0f);
  EXPECT_EQ(s.chinLength, 0.375f);
  EXPECT_EQ(s.lipColor[0], 1.0f);
  EXPECT_EQ(s.lipColor[1], 0.0f);
  EXPECT_EQ(s.lipColor[2], 0.2f);
  EXPECT_TRUE(s.showSkinMask);
  const Options o = BuildOptions(p.data());
  EXPECT_EQ(o.applyTo, 6);
  EXPECT_TRUE(o.showFaceNumbers);
  EXPECT_EQ(o.stabilize, 0);
  EXPECT_EQ(o.filter, 10);
  EXPECT_EQ(o.filterAmount, 0.0f);
}

// Every field of the records takes its value from its own control: each control is set to a value no other control
// of its kind has, so a field wired to a neighbour (or to nothing) shows.
TEST_F(ControlsTest, EachFieldReadsItsOwnControl) {
  const struct {
    int position;
    float Settings::*field;
  } sliders[] = {
      {kParamSmooth, &Settings::smooth},
      {kParamTexture, &Settings::texture},
      {kParamEvenSkinTone, &Settings::evenSkinTone},
      {kParamBrightenSkin, &Settings::brightenSkin},
      {kParamShineRemoval, &Settings::shineRemoval},
      {kParamSpotRemoval, &Settings::spotRemoval},
      {kParamExpand, &Settings::maskExpand},
      {kParamFeather, &Settings::maskFeather},
      {kParamForeheadHeight, &Settings::foreheadHeight},
      {kParamIncludeNeck, &Settings::includeNeck},
      {kParamSkinColorRange, &Settings::skinColorRange},
      {kParamSlimFace, &Settings::slimFace},
      {kParamSlimCheeks, &Settings::slimCheeks},
      {kParamVShapeJaw, &Settings::vShapeJaw},
      {kParamChinLength, &Settings::chinLength},
      {kParamDoubleChin, &Settings::doubleChin},
      {kParamForehead, &Settings::forehead},
      {kParamEnlargeEyes, &Settings::enlargeEyes},
      {kParamEyeDistance, &Settings::eyeDistance},
      {kParamEyeTilt, &Settings::eyeTilt},
      {kParamBrowLift, &Settings::browLift},
      {kParamBrightenEyes, &Settings::brightenEyes},
      {kParamWhitenEyes, &Settings::whitenEyes},
      {kParamEyeColor, &Settings::eyeColor},
      {kParamDarkCircles, &Settings::darkCircles},
      {kParamSlimNose, &Settings::slimNose},
      {kParamNoseSize, &Settings::noseSize},
      {kParamLipSize, &Settings::lipSize},
      {kParamSmile, &Settings::smile},
      {kParamTeethWhitening, &Settings::teethWhitening},
      {kParamLips, &Settings::lips},
      {kParamLipGloss, &Settings::lipGloss},
      {kParamBlush, &Settings::blush},
      {kParamContour, &Settings::contour},
      {kParamHighlight, &Settings::highlight},
      {kParamBrows, &Settings::brows},
      {kParamEyeshadow, &Settings::eyeshadow},
      {kParamEyeliner, &Settings::eyeliner},
      {kParamLashes, &Settings::lashes},
  };
  const struct {
    int position;
    float (Settings::*field)[3];
  } colours[] = {{kParamIrisColor, &Settings::irisColor},
                 {kParamLipColor, &Settings::lipColor},
                 {kParamBlushColor, &Settings::blushColor},
                 {kParamBrowColor, &Settings::browColor},
                 {kParamEyeshadowColor, &Settings::eyeshadowColor}};
  // Slider positions run from 8 to 66, so position + 0.5 is in every slider's range and no two are alike.
  for (const auto& c : sliders) host_.Param(c.position).def.u.fs_d.value = c.position + 0.5;
  for (const auto& c : colours) {
    const int p = c.position;  // at most 60, so p + 100 is a byte
    host_.Param(p).def.u.cd.value =
        PF_Pixel{255, static_cast<A_u_char>(p), static_cast<A_u_char>(p + 50), static_cast<A_u_char>(p + 100)};
  }
  host_.Param(kParamFilterAmount).def.u.fs_d.value = 12.5;
  host_.Param(kParamShowSkinMask).def.u.bd.value = 1;
  host_.Param(kParamApplyTo).def.u.pd.value = 3;
  host_.Param(kParamStabilize).def.u.pd.value = 1;
  host_.Param(kParamFilter).def.u.pd.value = 5;
  hostemu::Call call;
  const std::vector<PF_ParamDef*> p = Params(call);
  const Settings s = BuildSettings(p.data());
  for (const auto& c : sliders) {
    EXPECT_EQ(s.*c.field, static_cast<float>(c.position + 0.5) / 100.0f) << host_.Param(c.position).def.name;
  }
  for (const auto& c : colours) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ((s.*c.field)[k], static_cast<float>(c.position + 50 * k) / 255.0f) << host_.Param(c.position).def.name;
    }
  }
  EXPECT_TRUE(s.showSkinMask);
  const Options o = BuildOptions(p.data());
  EXPECT_FALSE(o.showFaceNumbers);
  EXPECT_EQ(o.applyTo, 2);
  EXPECT_EQ(o.stabilize, 0);
  EXPECT_EQ(o.filter, 4);
  EXPECT_EQ(o.filterAmount, 0.125f);
}

}  // namespace
}  // namespace brivana
