#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "host/HostFixture.h"
#include "plugin/host/Controls.h"
#include "plugin/host/Looks.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Host;

// The 34 sliders every Look except Custom writes.
const std::vector<int> kLookSliders = {
    kParamSmooth,      kParamTexture,      kParamEvenSkinTone, kParamBrightenSkin, kParamShineRemoval,
    kParamSpotRemoval, kParamSlimFace,     kParamSlimCheeks,   kParamVShapeJaw,    kParamChinLength,
    kParamDoubleChin,  kParamForehead,     kParamEnlargeEyes,  kParamEyeDistance,  kParamEyeTilt,
    kParamBrowLift,    kParamBrightenEyes, kParamWhitenEyes,   kParamEyeColor,     kParamDarkCircles,
    kParamSlimNose,    kParamNoseSize,     kParamLipSize,      kParamSmile,        kParamTeethWhitening,
    kParamLips,        kParamLipGloss,     kParamBlush,        kParamContour,      kParamHighlight,
    kParamBrows,       kParamEyeshadow,    kParamEyeliner,     kParamLashes};

class LooksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.ParamsSetup(), PF_Err_NONE); }

  std::vector<int> Pick(int look) {
    host_.Param(kParamLook).def.u.pd.value = look;
    std::vector<int> changed;
    EXPECT_EQ(host_.UserChangedParam(kParamLook, &changed), PF_Err_NONE);
    return changed;
  }
  double Slider(int index) { return host_.Param(index).def.u.fs_d.value; }
  std::map<int, double> Sliders() {
    std::map<int, double> values;
    for (int i : kLookSliders) values[i] = Slider(i);
    return values;
  }
  // Every slider of the Look at a value of its own, so that a Look must write all of them.
  void Scramble() {
    for (int i : kLookSliders) host_.Param(i).def.u.fs_d.value = 7;
  }

  Host host_{test::LinkedModule(), App::AfterEffects};
};

TEST_F(LooksTest, EachLookWritesAllThirtyFourSlidersWithItsValues) {
  const struct {
    int look;
    std::map<int, double> some;  // a few values of the Look's row, and reset values it keeps
  } cases[] = {
      {kLookNatural, {{kParamSmooth, 40}, {kParamLashes, 15}, {kParamTexture, 100}, {kParamDarkCircles, 30}}},
      {kLookSoftGlam, {{kParamTexture, 90}, {kParamBlush, 18}, {kParamLashes, 40}, {kParamSlimCheeks, 0}}},
      {kLookMen, {{kParamTexture, 110}, {kParamDoubleChin, 25}, {kParamVShapeJaw, 10}, {kParamLashes, 0}}},
      {kLookInterview, {{kParamShineRemoval, 70}, {kParamTeethWhitening, 20}, {kParamEvenSkinTone, 40}}},
      {kLookBeautyAd, {{kParamSmooth, 75}, {kParamSlimCheeks, 20}, {kParamLashes, 55}, {kParamEyeTilt, 0}}},
      {kLookResetAll,
       {{kParamSmooth, 50}, {kParamTexture, 100}, {kParamEvenSkinTone, 35}, {kParamDarkCircles, 30}, {kParamBlush, 0}}},
  };
  std::vector<int> sorted(kLookSliders);
  std::sort(sorted.begin(), sorted.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.look);
    Scramble();
    EXPECT_EQ(Pick(c.look), sorted);
    for (const auto& [index, value] : c.some) EXPECT_EQ(Slider(index), value) << host_.Param(index).def.name;
    for (int i : kLookSliders) EXPECT_NE(Slider(i), 7) << host_.Param(i).def.name;
    // Within the slider ranges the host accepts.
    for (int i : kLookSliders) {
      EXPECT_GE(Slider(i), host_.Param(i).def.u.fs_d.valid_min);
      EXPECT_LE(Slider(i), host_.Param(i).def.u.fs_d.valid_max);
    }
    EXPECT_EQ(host_.Param(kParamLook).def.u.pd.value, c.look);  // the Look keeps its name
  }
}

TEST_F(LooksTest, ResetAllGivesTheControlDefaults) {
  Scramble();
  Pick(kLookResetAll);
  for (const Control& c : Controls()) {
    if (c.kind == ControlKind::FloatSlider && std::count(kLookSliders.begin(), kLookSliders.end(), c.position)) {
      EXPECT_EQ(Slider(c.position), c.dflt) << c.name;
    }
  }
}

TEST_F(LooksTest, CustomChangesNothing) {
  Scramble();
  const std::map<int, double> before = Sliders();
  EXPECT_TRUE(Pick(kLookCustom).empty());
  EXPECT_EQ(Sliders(), before);
}

TEST_F(LooksTest, NaturalAfterBeautyAdLeavesNoBeautyAdValue) {
  Pick(kLookNatural);
  const std::map<int, double> natural = Sliders();
  Pick(kLookBeautyAd);
  ASSERT_NE(Sliders(), natural);
  Pick(kLookNatural);
  EXPECT_EQ(Sliders(), natural);
}

TEST_F(LooksTest, SkinMaskColoursSwitchesAndFilterAreNeverTouched) {
  const int untouched[] = {kParamExpand,          kParamFeather,      kParamForeheadHeight, kParamIncludeNeck,
                           kParamSkinColorRange,  kParamShowSkinMask, kParamIrisColor,      kParamLipColor,
                           kParamBlushColor,      kParamBrowColor,    kParamEyeshadowColor, kParamApplyTo,
                           kParamShowFaceNumbers, kParamStabilize,    kParamFilter,         kParamFilterAmount};
  host_.Param(kParamExpand).def.u.fs_d.value = -40;
  host_.Param(kParamFilterAmount).def.u.fs_d.value = 12;
  host_.Param(kParamLipColor).def.u.cd.value = PF_Pixel{255, 1, 2, 3};
  host_.Param(kParamFilter).def.u.pd.value = 4;
  host_.Param(kParamShowSkinMask).def.u.bd.value = 1;
  std::map<int, PF_ParamDefUnion> before;
  for (int i : untouched) before[i] = host_.Param(i).def.u;
  for (int look = kLookCustom; look <= kLookResetAll; ++look) {
    for (int i : Pick(look)) EXPECT_EQ(std::count(std::begin(untouched), std::end(untouched), i), 0) << i;
  }
  for (int i : untouched) {
    EXPECT_EQ(std::memcmp(&before[i], &host_.Param(i).def.u, sizeof(PF_ParamDefUnion)), 0) << host_.Param(i).def.name;
  }
}

TEST_F(LooksTest, AChangeOfAnotherControlIsIgnored) {
  host_.Param(kParamLook).def.u.pd.value = kLookBeautyAd;  // even with a Look chosen
  Scramble();
  const std::map<int, double> before = Sliders();
  for (int index : {kParamSmooth, kParamApplyTo, kParamFilter, kParamInput}) {
    std::vector<int> changed;
    EXPECT_EQ(host_.UserChangedParam(index, &changed), PF_Err_NONE);
    EXPECT_TRUE(changed.empty()) << index;
  }
  EXPECT_EQ(Sliders(), before);
}

}  // namespace
}  // namespace brivana
