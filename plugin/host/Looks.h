// The Look presets: picking one writes all 34 retouch sliders (its own values over the reset values, which are the
// sliders' defaults) through the host's parameter array. Skin mask, colours, checkboxes, face choice, stabilisation and
// filter are never touched.
#pragma once

#include <cstdint>
#include <vector>

#include "AE_Effect.h"

namespace brivana {

enum Look : int32_t {
  kLookCustom = 1,
  kLookNatural,
  kLookSoftGlam,
  kLookMen,
  kLookInterview,
  kLookBeautyAd,
  kLookResetAll,
};

struct SliderValue {
  int32_t position;
  double value;
};

// The sliders a Look writes, with their values, in position order; empty for Custom and for values outside 1..7.
std::vector<SliderValue> LookValues(int32_t look);

// PF_Cmd_USER_CHANGED_PARAM: applies the chosen Look when the Look control changed; any other change is ignored.
PF_Err UserChangedParam(PF_ParamDef* params[], const PF_UserChangedParamExtra* extra);

}  // namespace brivana
