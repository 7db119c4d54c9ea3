#include "plugin/host/Controls.h"

#include <cstring>

namespace brivana {

namespace {

Control Group(int32_t pos, const char* name, int32_t diskId) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::GroupStart;
  c.diskId = diskId;
  return c;
}

Control End(int32_t pos, int32_t diskId) {
  Control c;
  c.position = pos;
  c.kind = ControlKind::GroupEnd;
  c.diskId = diskId;
  return c;
}

Control Slider(int32_t pos, const char* name, double min, double max, double dflt, int32_t diskId) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::FloatSlider;
  c.min = min;
  c.max = max;
  c.dflt = dflt;
  c.diskId = diskId;
  return c;
}

Control Popup(int32_t pos, const char* name, int32_t choices, const char* text, int32_t dflt, int32_t diskId,
              PF_ParamFlags flags = 0) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::Popup;
  c.choices = choices;
  c.choiceText = text;
  c.dflt = dflt;
  c.flags = flags;
  c.diskId = diskId;
  return c;
}

Control Checkbox(int32_t pos, const char* name, int32_t diskId) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::Checkbox;
  c.diskId = diskId;
  return c;
}

Control Colour(int32_t pos, const char* name, uint8_t r, uint8_t g, uint8_t b, int32_t diskId) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::Color;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.diskId = diskId;
  return c;
}

std::vector<Control> MakeControls() {
  return {
      Popup(kParamLook, "Look", 7, "Custom|Natural|Soft Glam|Men|Interview|Beauty Ad|Reset All", 1, 48,
            PF_ParamFlag_SUPERVISE),
      Group(kParamFacesGroup, "Faces", 39),
      Popup(kParamApplyTo, "Apply To", 7, "All Faces|Face 1|Face 2|Face 3|Face 4|Face 5|Face 6", 1, 40),
      Checkbox(kParamShowFaceNumbers, "Show Face Numbers", 41),
      Popup(kParamStabilize, "Stabilize", 3, "Off|Normal|Strong", 2, 42),
      End(kParamFacesEnd, 43),
      Group(kParamSkinGroup, "Skin", 1),
      Slider(kParamSmooth, "Smooth", 0, 100, 50, 2),
      Slider(kParamTexture, "Texture", 0, 150, 100, 3),
      Slider(kParamEvenSkinTone, "Even Skin Tone", 0, 100, 35, 4),
      Slider(kParamBrightenSkin, "Brighten Skin", 0, 100, 0, 5),
      Slider(kParamShineRemoval, "Shine Removal", 0, 100, 0, 44),
      Slider(kParamSpotRemoval, "Spot Removal", 0, 100, 0, 45),
      End(kParamSkinEnd, 6),
      Group(kParamSkinMaskGroup, "Skin Mask", 18),
      Slider(kParamExpand, "Expand", -100, 100, 0, 19),
      Slider(kParamFeather, "Feather", 0, 100, 25, 20),
      Slider(kParamForeheadHeight, "Forehead Height", 0, 100, 50, 21),
      Slider(kParamIncludeNeck, "Include Neck", 0, 100, 0, 22),
      Slider(kParamSkinColorRange, "Skin Color Range", 0, 100, 50, 23),
      Checkbox(kParamShowSkinMask, "Show Skin Mask", 17),
      End(kParamSkinMaskEnd, 24),
      Group(kParamFaceShapeGroup, "Face Shape", 7),
      Slider(kParamSlimFace, "Slim Face", 0, 100, 0, 25),
      Slider(kParamSlimCheeks, "Slim Cheeks", 0, 100, 0, 26),
      Slider(kParamVShapeJaw, "V-Shape Jaw", 0, 100, 0, 27),
      Slider(kParamChinLength, "Chin Length", -100, 100, 0, 28),
      Slider(kParamDoubleChin, "Double Chin", 0, 100, 0, 29),
      Slider(kParamForehead, "Forehead", -100, 100, 0, 62),
      End(kParamFaceShapeEnd, 10),
      Group(kParamEyesGroup, "Eyes", 30),
      Slider(kParamEnlargeEyes, "Enlarge Eyes", 0, 100, 0, 31),
      Slider(kParamEyeDistance, "Eye Distance", -100, 100, 0, 58),
      Slider(kParamEyeTilt, "Eye Tilt", -100, 100, 0, 59),
      Slider(kParamBrowLift, "Brow Lift", -100, 100, 0, 63),
      Slider(kParamBrightenEyes, "Brighten Eyes", 0, 100, 0, 32),
      Slider(kParamWhitenEyes, "Whiten Eyes", 0, 100, 0, 33),
      Slider(kParamEyeColor, "Eye Color", 0, 100, 0, 46),
      Colour(kParamIrisColor, "Iris Color", 64, 140, 191, 47),
      Slider(kParamDarkCircles, "Dark Circles", 0, 100, 30, 8),
      End(kParamEyesEnd, 34),
      Group(kParamNoseGroup, "Nose", 35),
      Slider(kParamSlimNose, "Slim Nose", 0, 100, 0, 36),
      Slider(kParamNoseSize, "Nose Size", -100, 100, 0, 37),
      End(kParamNoseEnd, 38),
      Group(kParamMouthGroup, "Mouth & Makeup", 11),
      Slider(kParamLipSize, "Lip Size", -100, 100, 0, 60),
      Slider(kParamSmile, "Smile", -100, 100, 0, 61),
      Slider(kParamTeethWhitening, "Teeth Whitening", 0, 100, 0, 9),
      Slider(kParamLips, "Lips", 0, 100, 0, 12),
      Colour(kParamLipColor, "Lip Color", 181, 72, 90, 13),
      Slider(kParamLipGloss, "Lip Gloss", 0, 100, 0, 57),
      Slider(kParamBlush, "Blush", 0, 100, 0, 14),
      Colour(kParamBlushColor, "Blush Color", 224, 122, 122, 15),
      Slider(kParamContour, "Contour", 0, 100, 0, 49),
      Slider(kParamHighlight, "Highlight", 0, 100, 0, 50),
      Slider(kParamBrows, "Brows", 0, 100, 0, 51),
      Colour(kParamBrowColor, "Brow Color", 69, 51, 41, 52),
      Slider(kParamEyeshadow, "Eyeshadow", 0, 100, 0, 53),
      Colour(kParamEyeshadowColor, "Eyeshadow Color", 140, 90, 75, 54),
      Slider(kParamEyeliner, "Eyeliner", 0, 100, 0, 55),
      Slider(kParamLashes, "Lashes", 0, 100, 0, 56),
      End(kParamMouthEnd, 16),
      Group(kParamFilterGroup, "Filter", 64),
      Popup(kParamFilter, "Filter", 11,
            "None|Warm|Cool|Cinematic|Vintage|Black & White|Soft Matte|Vivid|Moody|Golden Hour|Clean", 1, 65),
      Slider(kParamFilterAmount, "Filter Amount", 0, 100, 60, 66),
      End(kParamFilterEnd, 67),
  };
}

}  // namespace

const std::vector<Control>& Controls() {
  static const std::vector<Control> controls = MakeControls();
  return controls;
}

void FillParamDef(const Control& c, PF_ParamDef& def) {
  std::memset(&def, 0, sizeof(def));
  def.uu.id = c.diskId;
  def.flags = c.flags;
  std::strncpy(def.name, c.name, sizeof(def.name) - 1);
  switch (c.kind) {
    case ControlKind::GroupStart:
      def.param_type = PF_Param_GROUP_START;
      break;
    case ControlKind::GroupEnd:
      def.param_type = PF_Param_GROUP_END;
      def.name[0] = '\0';
      break;
    case ControlKind::Popup:
      def.param_type = PF_Param_POPUP;
      def.u.pd.num_choices = static_cast<A_short>(c.choices);
      def.u.pd.dephault = static_cast<A_short>(c.dflt);
      def.u.pd.value = static_cast<PF_ParamValue>(c.dflt);
      def.u.pd.u.namesptr = c.choiceText;
      break;
    case ControlKind::Checkbox:
      def.param_type = PF_Param_CHECKBOX;
      def.u.bd.value = 0;
      def.u.bd.dephault = 0;
      def.u.bd.u.nameptr = "";
      break;
    case ControlKind::FloatSlider:
      def.param_type = PF_Param_FLOAT_SLIDER;
      def.u.fs_d.value = c.dflt;
      def.u.fs_d.valid_min = static_cast<PF_FpShort>(c.min);
      def.u.fs_d.valid_max = static_cast<PF_FpShort>(c.max);
      def.u.fs_d.slider_min = static_cast<PF_FpShort>(c.min);
      def.u.fs_d.slider_max = static_cast<PF_FpShort>(c.max);
      def.u.fs_d.dephault = static_cast<PF_FpShort>(c.dflt);
      break;
    case ControlKind::Color:
      def.param_type = PF_Param_COLOR;
      def.u.cd.value.alpha = 255;
      def.u.cd.value.red = c.red;
      def.u.cd.value.green = c.green;
      def.u.cd.value.blue = c.blue;
      def.u.cd.dephault = def.u.cd.value;
      break;
  }
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  for (const Control& c : Controls()) {
    PF_ParamDef def;
    FillParamDef(c, def);
    const PF_Err err = PF_ADD_PARAM(in_data, -1, &def);
    if (err != PF_Err_NONE) return err;
  }
  out_data->num_params = kParamCount;
  return PF_Err_NONE;
}

}  // namespace brivana
