// The effect's controls: one table with every control's position, name, kind, range, default, flags, popup
// choices, disk ID and the record field its value goes to. Positions index the host's parameter array (0 is the
// input layer the host adds itself); disk IDs are what saved projects store, so neither is ever renumbered. The
// parameter definitions, BuildSettings / BuildOptions and the Looks' reset values are all read from this table.
#pragma once

#include <array>
#include <cstdint>

#include "AE_Effect.h"
#include "plugin/host/Options.h"
#include "plugin/retouch/Settings.h"

namespace brivana {

enum ParamIndex : int32_t {
  kParamInput = 0,
  kParamLook,
  kParamFacesGroup,
  kParamApplyTo,
  kParamShowFaceNumbers,
  kParamStabilize,
  kParamFacesEnd,
  kParamSkinGroup,
  kParamSmooth,
  kParamTexture,
  kParamEvenSkinTone,
  kParamBrightenSkin,
  kParamShineRemoval,
  kParamSpotRemoval,
  kParamSkinEnd,
  kParamSkinMaskGroup,
  kParamExpand,
  kParamFeather,
  kParamForeheadHeight,
  kParamIncludeNeck,
  kParamSkinColorRange,
  kParamShowSkinMask,
  kParamSkinMaskEnd,
  kParamFaceShapeGroup,
  kParamSlimFace,
  kParamSlimCheeks,
  kParamVShapeJaw,
  kParamChinLength,
  kParamDoubleChin,
  kParamForehead,
  kParamFaceShapeEnd,
  kParamEyesGroup,
  kParamEnlargeEyes,
  kParamEyeDistance,
  kParamEyeTilt,
  kParamBrowLift,
  kParamBrightenEyes,
  kParamWhitenEyes,
  kParamEyeColor,
  kParamIrisColor,
  kParamDarkCircles,
  kParamEyesEnd,
  kParamNoseGroup,
  kParamSlimNose,
  kParamNoseSize,
  kParamNoseEnd,
  kParamMouthGroup,
  kParamLipSize,
  kParamSmile,
  kParamTeethWhitening,
  kParamLips,
  kParamLipColor,
  kParamLipGloss,
  kParamBlush,
  kParamBlushColor,
  kParamContour,
  kParamHighlight,
  kParamBrows,
  kParamBrowColor,
  kParamEyeshadow,
  kParamEyeshadowColor,
  kParamEyeliner,
  kParamLashes,
  kParamMouthEnd,
  kParamFilterGroup,
  kParamFilter,
  kParamFilterAmount,
  kParamFilterEnd,
  kParamCount  // 68: the input layer and the 67 controls
};

enum class ControlKind : int32_t { GroupStart, GroupEnd, Popup, Checkbox, FloatSlider, Color };

struct Control {
  int32_t position = 0;
  const char* name = "";
  ControlKind kind = ControlKind::GroupStart;
  double min = 0;  // float slider range (valid range = slider range)
  double max = 0;
  double dflt = 0;  // slider default, or the 1-based default choice of a popup
  int32_t choices = 0;
  const char* choiceText = nullptr;      // popup choices separated by '|'
  uint8_t red = 0, green = 0, blue = 0;  // colour default (alpha 255)
  PF_ParamFlags flags = 0;
  int32_t diskId = 0;
  // The field that receives the value, at most one: a slider as value / 100, a colour as 8-bit / 255, a checkbox as
  // value != 0, a popup as its 1-based value - 1.
  float Settings::*settingsSlider = nullptr;
  float (Settings::*settingsColour)[3] = nullptr;
  bool Settings::*settingsCheckbox = nullptr;
  float Options::*optionsSlider = nullptr;
  bool Options::*optionsCheckbox = nullptr;
  int32_t Options::*optionsPopup = nullptr;
  bool setByLooks = false;  // every Look but Custom writes this slider, its default being the reset value
};

// The 67 controls in position order (positions 1 to 67).
const std::array<Control, kParamCount - 1>& Controls();

// Clears def and fills it with the definition the host receives for control c.
void FillParamDef(const Control& c, PF_ParamDef& def);

// Adds the controls with the host's add_param callback (index -1), stopping at and returning the first host error;
// on success sets out_data->num_params to kParamCount.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);

}  // namespace brivana
