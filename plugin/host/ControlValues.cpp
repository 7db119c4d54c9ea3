#include "plugin/host/ControlValues.h"

#include <cmath>

#include "plugin/host/Controls.h"

namespace brivana {

namespace {

const Control& ControlAt(int32_t position) { return Controls()[static_cast<size_t>(position - 1)]; }

float Slider(const PF_ParamDef* const params[], int index) {
  return static_cast<float>(HeldSlider(index, params[index]->u.fs_d.value)) / 100.0f;
}

void Colour(const PF_ParamDef* const params[], int index, float (&rgb)[3]) {
  const PF_Pixel& p = params[index]->u.cd.value;
  rgb[0] = static_cast<float>(p.red) / 255.0f;
  rgb[1] = static_cast<float>(p.green) / 255.0f;
  rgb[2] = static_cast<float>(p.blue) / 255.0f;
}

bool Checkbox(const PF_ParamDef* const params[], int index) { return params[index]->u.bd.value != 0; }

int32_t Choice(const PF_ParamDef* const params[], int index) {
  return HeldChoice(index, params[index]->u.pd.value) - 1;
}

}  // namespace

double HeldSlider(int32_t position, double value) {
  const Control& c = ControlAt(position);
  if (std::isnan(value)) return c.dflt;
  return std::fmin(std::fmax(value, c.min), c.max);
}

PF_ParamValue HeldChoice(int32_t position, PF_ParamValue value) {
  const Control& c = ControlAt(position);
  if (value < 1 || value > c.choices) return static_cast<PF_ParamValue>(c.dflt);
  return value;
}

Settings BuildSettings(const PF_ParamDef* const params[]) {
  Settings s;
  s.smooth = Slider(params, kParamSmooth);
  s.texture = Slider(params, kParamTexture);
  s.evenSkinTone = Slider(params, kParamEvenSkinTone);
  s.brightenSkin = Slider(params, kParamBrightenSkin);
  s.darkCircles = Slider(params, kParamDarkCircles);
  s.teethWhitening = Slider(params, kParamTeethWhitening);
  s.lips = Slider(params, kParamLips);
  s.blush = Slider(params, kParamBlush);
  Colour(params, kParamLipColor, s.lipColor);
  Colour(params, kParamBlushColor, s.blushColor);
  s.showSkinMask = Checkbox(params, kParamShowSkinMask);
  s.maskExpand = Slider(params, kParamExpand);
  s.maskFeather = Slider(params, kParamFeather);
  s.foreheadHeight = Slider(params, kParamForeheadHeight);
  s.includeNeck = Slider(params, kParamIncludeNeck);
  s.skinColorRange = Slider(params, kParamSkinColorRange);
  s.slimFace = Slider(params, kParamSlimFace);
  s.slimCheeks = Slider(params, kParamSlimCheeks);
  s.vShapeJaw = Slider(params, kParamVShapeJaw);
  s.chinLength = Slider(params, kParamChinLength);
  s.doubleChin = Slider(params, kParamDoubleChin);
  s.slimNose = Slider(params, kParamSlimNose);
  s.noseSize = Slider(params, kParamNoseSize);
  s.enlargeEyes = Slider(params, kParamEnlargeEyes);
  s.eyeDistance = Slider(params, kParamEyeDistance);
  s.eyeTilt = Slider(params, kParamEyeTilt);
  s.lipSize = Slider(params, kParamLipSize);
  s.smile = Slider(params, kParamSmile);
  s.forehead = Slider(params, kParamForehead);
  s.browLift = Slider(params, kParamBrowLift);
  s.brightenEyes = Slider(params, kParamBrightenEyes);
  s.whitenEyes = Slider(params, kParamWhitenEyes);
  s.eyeColor = Slider(params, kParamEyeColor);
  Colour(params, kParamIrisColor, s.irisColor);
  s.shineRemoval = Slider(params, kParamShineRemoval);
  s.spotRemoval = Slider(params, kParamSpotRemoval);
  s.contour = Slider(params, kParamContour);
  s.highlight = Slider(params, kParamHighlight);
  s.brows = Slider(params, kParamBrows);
  Colour(params, kParamBrowColor, s.browColor);
  s.eyeshadow = Slider(params, kParamEyeshadow);
  Colour(params, kParamEyeshadowColor, s.eyeshadowColor);
  s.eyeliner = Slider(params, kParamEyeliner);
  s.lashes = Slider(params, kParamLashes);
  s.lipGloss = Slider(params, kParamLipGloss);
  return s;
}

Options BuildOptions(const PF_ParamDef* const params[]) {
  Options o;
  o.applyTo = Choice(params, kParamApplyTo);
  o.showFaceNumbers = Checkbox(params, kParamShowFaceNumbers);
  o.stabilize = Choice(params, kParamStabilize);
  o.filter = Choice(params, kParamFilter);
  o.filterAmount = Slider(params, kParamFilterAmount);
  return o;
}

}  // namespace brivana
