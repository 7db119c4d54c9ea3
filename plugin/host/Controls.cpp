#include "plugin/host/Controls.h"

#include <cstddef>
#include <cstring>

namespace brivana {

namespace {

// Passed to Slider for the retouch sliders that every Look writes.
constexpr bool kSetByLooks = true;

constexpr Control Group(int32_t pos, const char* name, int32_t diskId) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::GroupStart;
  c.diskId = diskId;
  return c;
}

constexpr Control End(int32_t pos, int32_t diskId) {
  Control c;
  c.position = pos;
  c.kind = ControlKind::GroupEnd;
  c.diskId = diskId;
  return c;
}

constexpr Control Slider(int32_t pos, const char* name, double min, double max, double dflt, int32_t diskId) {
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

constexpr Control Slider(int32_t pos, const char* name, double min, double max, double dflt, int32_t diskId,
                         float Settings::*field, bool setByLooks = false) {
  Control c = Slider(pos, name, min, max, dflt, diskId);
  c.settingsSlider = field;
  c.setByLooks = setByLooks;
  return c;
}

constexpr Control Slider(int32_t pos, const char* name, double min, double max, double dflt, int32_t diskId,
                         float Options::*field) {
  Control c = Slider(pos, name, min, max, dflt, diskId);
  c.optionsSlider = field;
  return c;
}

constexpr Control Popup(int32_t pos, const char* name, int32_t choices, const char* text, int32_t dflt, int32_t diskId,
                        int32_t Options::*field, PF_ParamFlags flags = 0) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::Popup;
  c.choices = choices;
  c.choiceText = text;
  c.dflt = dflt;
  c.flags = flags;
  c.diskId = diskId;
  c.optionsPopup = field;
  return c;
}

constexpr Control Checkbox(int32_t pos, const char* name, int32_t diskId) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::Checkbox;
  c.diskId = diskId;
  return c;
}

constexpr Control Checkbox(int32_t pos, const char* name, int32_t diskId, bool Settings::*field) {
  Control c = Checkbox(pos, name, diskId);
  c.settingsCheckbox = field;
  return c;
}

constexpr Control Checkbox(int32_t pos, const char* name, int32_t diskId, bool Options::*field) {
  Control c = Checkbox(pos, name, diskId);
  c.optionsCheckbox = field;
  return c;
}

constexpr Control Colour(int32_t pos, const char* name, uint8_t r, uint8_t g, uint8_t b, int32_t diskId,
                         float (Settings::*field)[3]) {
  Control c;
  c.position = pos;
  c.name = name;
  c.kind = ControlKind::Color;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.diskId = diskId;
  c.settingsColour = field;
  return c;
}

// The Look popup is read by the Look handler alone, so it has no field.
constexpr Control LookPopup(int32_t pos, const char* name, int32_t choices, const char* text, int32_t dflt,
                            int32_t diskId) {
  return Popup(pos, name, choices, text, dflt, diskId, nullptr, PF_ParamFlag_SUPERVISE);
}

constexpr std::array<Control, kParamCount - 1> kControls = {{
    LookPopup(kParamLook, "Look", 7, "Custom|Natural|Soft Glam|Men|Interview|Beauty Ad|Reset All", 1, 48),
    Group(kParamFacesGroup, "Faces", 39),
    Popup(kParamApplyTo, "Apply To", 7, "All Faces|Face 1|Face 2|Face 3|Face 4|Face 5|Face 6", 1, 40,
          &Options::applyTo),
    Checkbox(kParamShowFaceNumbers, "Show Face Numbers", 41, &Options::showFaceNumbers),
    Popup(kParamStabilize, "Stabilize", 3, "Off|Normal|Strong", 2, 42, &Options::stabilize),
    End(kParamFacesEnd, 43),
    Group(kParamSkinGroup, "Skin", 1),
    Slider(kParamSmooth, "Smooth", 0, 100, 50, 2, &Settings::smooth, kSetByLooks),
    Slider(kParamTexture, "Texture", 0, 150, 100, 3, &Settings::texture, kSetByLooks),
    Slider(kParamEvenSkinTone, "Even Skin Tone", 0, 100, 35, 4, &Settings::evenSkinTone, kSetByLooks),
    Slider(kParamBrightenSkin, "Brighten Skin", 0, 100, 0, 5, &Settings::brightenSkin, kSetByLooks),
    Slider(kParamShineRemoval, "Shine Removal", 0, 100, 0, 44, &Settings::shineRemoval, kSetByLooks),
    Slider(kParamSpotRemoval, "Spot Removal", 0, 100, 0, 45, &Settings::spotRemoval, kSetByLooks),
    End(kParamSkinEnd, 6),
    Group(kParamSkinMaskGroup, "Skin Mask", 18),
    Slider(kParamExpand, "Expand", -100, 100, 0, 19, &Settings::maskExpand),
    Slider(kParamFeather, "Feather", 0, 100, 25, 20, &Settings::maskFeather),
    Slider(kParamForeheadHeight, "Forehead Height", 0, 100, 50, 21, &Settings::foreheadHeight),
    Slider(kParamIncludeNeck, "Include Neck", 0, 100, 0, 22, &Settings::includeNeck),
    Slider(kParamSkinColorRange, "Skin Color Range", 0, 100, 50, 23, &Settings::skinColorRange),
    Checkbox(kParamShowSkinMask, "Show Skin Mask", 17, &Settings::showSkinMask),
    End(kParamSkinMaskEnd, 24),
    Group(kParamFaceShapeGroup, "Face Shape", 7),
    Slider(kParamSlimFace, "Slim Face", 0, 100, 0, 25, &Settings::slimFace, kSetByLooks),
    Slider(kParamSlimCheeks, "Slim Cheeks", 0, 100, 0, 26, &Settings::slimCheeks, kSetByLooks),
    Slider(kParamVShapeJaw, "V-Shape Jaw", 0, 100, 0, 27, &Settings::vShapeJaw, kSetByLooks),
    Slider(kParamChinLength, "Chin Length", -100, 100, 0, 28, &Settings::chinLength, kSetByLooks),
    Slider(kParamDoubleChin, "Double Chin", 0, 100, 0, 29, &Settings::doubleChin, kSetByLooks),
    Slider(kParamForehead, "Forehead", -100, 100, 0, 62, &Settings::forehead, kSetByLooks),
    End(kParamFaceShapeEnd, 10),
    Group(kParamEyesGroup, "Eyes", 30),
    Slider(kParamEnlargeEyes, "Enlarge Eyes", 0, 100, 0, 31, &Settings::enlargeEyes, kSetByLooks),
    Slider(kParamEyeDistance, "Eye Distance", -100, 100, 0, 58, &Settings::eyeDistance, kSetByLooks),
    Slider(kParamEyeTilt, "Eye Tilt", -100, 100, 0, 59, &Settings::eyeTilt, kSetByLooks),
    Slider(kParamBrowLift, "Brow Lift", -100, 100, 0, 63, &Settings::browLift, kSetByLooks),
    Slider(kParamBrightenEyes, "Brighten Eyes", 0, 100, 0, 32, &Settings::brightenEyes, kSetByLooks),
    Slider(kParamWhitenEyes, "Whiten Eyes", 0, 100, 0, 33, &Settings::whitenEyes, kSetByLooks),
    Slider(kParamEyeColor, "Eye Color", 0, 100, 0, 46, &Settings::eyeColor, kSetByLooks),
    Colour(kParamIrisColor, "Iris Color", 64, 140, 191, 47, &Settings::irisColor),
    Slider(kParamDarkCircles, "Dark Circles", 0, 100, 30, 8, &Settings::darkCircles, kSetByLooks),
    End(kParamEyesEnd, 34),
    Group(kParamNoseGroup, "Nose", 35),
    Slider(kParamSlimNose, "Slim Nose", 0, 100, 0, 36, &Settings::slimNose, kSetByLooks),
    Slider(kParamNoseSize, "Nose Size", -100, 100, 0, 37, &Settings::noseSize, kSetByLooks),
    End(kParamNoseEnd, 38),
    Group(kParamMouthGroup, "Mouth & Makeup", 11),
    Slider(kParamLipSize, "Lip Size", -100, 100, 0, 60, &Settings::lipSize, kSetByLooks),
    Slider(kParamSmile, "Smile", -100, 100, 0, 61, &Settings::smile, kSetByLooks),
    Slider(kParamTeethWhitening, "Teeth Whitening", 0, 100, 0, 9, &Settings::teethWhitening, kSetByLooks),
    Slider(kParamLips, "Lips", 0, 100, 0, 12, &Settings::lips, kSetByLooks),
    Colour(kParamLipColor, "Lip Color", 181, 72, 90, 13, &Settings::lipColor),
    Slider(kParamLipGloss, "Lip Gloss", 0, 100, 0, 57, &Settings::lipGloss, kSetByLooks),
    Slider(kParamBlush, "Blush", 0, 100, 0, 14, &Settings::blush, kSetByLooks),
    Colour(kParamBlushColor, "Blush Color", 224, 122, 122, 15, &Settings::blushColor),
    Slider(kParamContour, "Contour", 0, 100, 0, 49, &Settings::contour, kSetByLooks),
    Slider(kParamHighlight, "Highlight", 0, 100, 0, 50, &Settings::highlight, kSetByLooks),
    Slider(kParamBrows, "Brows", 0, 100, 0, 51, &Settings::brows, kSetByLooks),
    Colour(kParamBrowColor, "Brow Color", 69, 51, 41, 52, &Settings::browColor),
    Slider(kParamEyeshadow, "Eyeshadow", 0, 100, 0, 53, &Settings::eyeshadow, kSetByLooks),
    Colour(kParamEyeshadowColor, "Eyeshadow Color", 140, 90, 75, 54, &Settings::eyeshadowColor),
    Slider(kParamEyeliner, "Eyeliner", 0, 100, 0, 55, &Settings::eyeliner, kSetByLooks),
    Slider(kParamLashes, "Lashes", 0, 100, 0, 56, &Settings::lashes, kSetByLooks),
    End(kParamMouthEnd, 16),
    Group(kParamFilterGroup, "Filter", 64),
    Popup(kParamFilter, "Filter", 11,
          "None|Warm|Cool|Cinematic|Vintage|Black & White|Soft Matte|Vivid|Moody|Golden Hour|Clean", 1, 65,
          &Options::filter),
    Slider(kParamFilterAmount, "Filter Amount", 0, 100, 60, 66, &Options::filterAmount),
    End(kParamFilterEnd, 67),
}};

// Controls() is indexed by position - 1, and the records' default values are what the default controls give, bit
// for bit, so that a default-constructed Settings or Options means the same as untouched controls. A row out of
// place or a default written differently here and in the record stops the build.
constexpr bool RowsInPositionOrder() {
  for (size_t i = 0; i < kControls.size(); ++i) {
    if (kControls[i].position != static_cast<int32_t>(i) + 1) return false;
  }
  return true;
}

constexpr bool DefaultsAgreeWithTheRecords() {
  constexpr Settings s{};
  constexpr Options o{};
  for (const Control& c : kControls) {
    const float slider = static_cast<float>(c.dflt) / 100.0f;
    if (c.settingsSlider && !(s.*c.settingsSlider == slider)) return false;
    if (c.optionsSlider && !(o.*c.optionsSlider == slider)) return false;
    if (c.settingsCheckbox && s.*c.settingsCheckbox) return false;
    if (c.optionsCheckbox && o.*c.optionsCheckbox) return false;
    if (c.optionsPopup && o.*c.optionsPopup != static_cast<int32_t>(c.dflt) - 1) return false;
    if (c.settingsColour) {
      const float(&rgb)[3] = s.*c.settingsColour;
      if (!(rgb[0] == static_cast<float>(c.red) / 255.0f && rgb[1] == static_cast<float>(c.green) / 255.0f &&
            rgb[2] == static_cast<float>(c.blue) / 255.0f)) {
        return false;
      }
    }
  }
  return true;
}

constexpr bool LooksSetOnlyRetouchSliders() {
  for (const Control& c : kControls) {
    if (c.setByLooks && !c.settingsSlider) return false;
  }
  return true;
}

static_assert(RowsInPositionOrder(), "the control table must list the controls in position order");
static_assert(DefaultsAgreeWithTheRecords(), "a control's default differs from its field's value in Settings/Options");
static_assert(LooksSetOnlyRetouchSliders(), "Looks write retouch sliders only");

}  // namespace

const std::array<Control, kParamCount - 1>& Controls() { return kControls; }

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
