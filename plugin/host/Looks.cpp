#include "plugin/host/Looks.h"

#include "plugin/host/Controls.h"

namespace brivana {

namespace {

// Per preset, the values that differ from the reset values.
std::vector<SliderValue> PresetOverrides(int32_t look) {
  switch (look) {
    case kLookNatural:
      return {{kParamSmooth, 40},       {kParamEvenSkinTone, 30}, {kParamShineRemoval, 30}, {kParamSpotRemoval, 30},
              {kParamBrightenEyes, 15}, {kParamWhitenEyes, 20},   {kParamBrows, 15},        {kParamLashes, 15}};
    case kLookSoftGlam:
      return {{kParamSmooth, 60},       {kParamTexture, 90},        {kParamEvenSkinTone, 45}, {kParamBrightenSkin, 15},
              {kParamShineRemoval, 50}, {kParamSpotRemoval, 50},    {kParamDarkCircles, 50},  {kParamEnlargeEyes, 15},
              {kParamBrightenEyes, 35}, {kParamWhitenEyes, 35},     {kParamSlimFace, 15},     {kParamVShapeJaw, 15},
              {kParamSlimNose, 15},     {kParamTeethWhitening, 30}, {kParamLips, 35},         {kParamBlush, 18},
              {kParamLipGloss, 30},     {kParamContour, 25},        {kParamHighlight, 30},    {kParamBrows, 30},
              {kParamEyeshadow, 25},    {kParamEyeliner, 35},       {kParamLashes, 40}};
    case kLookMen:
      return {{kParamSmooth, 30},       {kParamTexture, 110},    {kParamEvenSkinTone, 30},
              {kParamShineRemoval, 60}, {kParamSpotRemoval, 40}, {kParamDarkCircles, 40},
              {kParamWhitenEyes, 20},   {kParamDoubleChin, 25},  {kParamVShapeJaw, 10}};
    case kLookInterview:
      return {{kParamSmooth, 45},      {kParamEvenSkinTone, 40}, {kParamShineRemoval, 70},  {kParamSpotRemoval, 40},
              {kParamDarkCircles, 45}, {kParamWhitenEyes, 25},   {kParamTeethWhitening, 20}};
    case kLookBeautyAd:
      return {{kParamSmooth, 75},       {kParamTexture, 85},     {kParamEvenSkinTone, 60}, {kParamBrightenSkin, 20},
              {kParamShineRemoval, 60}, {kParamSpotRemoval, 70}, {kParamDarkCircles, 60},  {kParamEnlargeEyes, 25},
              {kParamBrightenEyes, 50}, {kParamWhitenEyes, 50},  {kParamSlimFace, 30},     {kParamSlimCheeks, 20},
              {kParamVShapeJaw, 30},    {kParamDoubleChin, 30},  {kParamSlimNose, 25},     {kParamTeethWhitening, 40},
              {kParamLips, 45},         {kParamBlush, 25},       {kParamLipGloss, 45},     {kParamContour, 40},
              {kParamHighlight, 45},    {kParamBrows, 40},       {kParamEyeshadow, 35},    {kParamEyeliner, 50},
              {kParamLashes, 55}};
    default:  // Reset All: the reset values themselves
      return {};
  }
}

}  // namespace

std::vector<SliderValue> LookValues(int32_t look) {
  if (look <= kLookCustom || look > kLookResetAll) return {};
  // The reset values are the defaults of the sliders the control table marks as set by Looks.
  std::vector<SliderValue> values;
  for (const Control& c : Controls()) {
    if (c.setByLooks) values.push_back({c.position, c.dflt});
  }
  for (const SliderValue& o : PresetOverrides(look)) {
    for (SliderValue& v : values) {
      if (v.position == o.position) v.value = o.value;
    }
  }
  return values;
}

PF_Err UserChangedParam(PF_ParamDef* params[], const PF_UserChangedParamExtra* extra) {
  if (!params || !extra || extra->param_index != kParamLook) return PF_Err_NONE;
  for (const SliderValue& v : LookValues(params[kParamLook]->u.pd.value)) {
    params[v.position]->u.fs_d.value = v.value;
    params[v.position]->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
  }
  return PF_Err_NONE;
}

}  // namespace brivana
