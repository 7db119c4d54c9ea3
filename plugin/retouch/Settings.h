// The retouch engine's input: the retouch controls of one rendered frame, as the host fills it from its controls.
// Sliders are host values / 100, colours 8-bit values / 255. A default-constructed record holds what the default
// controls give (the host's control table is checked against these values when it is compiled).
#pragma once

namespace brivana {

struct Settings {
  float smooth = 0.5f;
  float texture = 1.0f;
  float evenSkinTone = 0.35f;
  float brightenSkin = 0;
  float darkCircles = 0.3f;
  float teethWhitening = 0;
  float lips = 0;
  float blush = 0;
  float lipColor[3] = {181 / 255.0f, 72 / 255.0f, 90 / 255.0f};
  float blushColor[3] = {224 / 255.0f, 122 / 255.0f, 122 / 255.0f};
  bool showSkinMask = false;
  float maskExpand = 0;
  float maskFeather = 0.25f;
  float foreheadHeight = 0.5f;
  float includeNeck = 0;
  float skinColorRange = 0.5f;
  float slimFace = 0;
  float slimCheeks = 0;
  float vShapeJaw = 0;
  float chinLength = 0;
  float doubleChin = 0;
  float slimNose = 0;
  float noseSize = 0;
  float enlargeEyes = 0;
  float eyeDistance = 0;
  float eyeTilt = 0;
  float lipSize = 0;
  float smile = 0;
  float forehead = 0;
  float browLift = 0;
  float brightenEyes = 0;
  float whitenEyes = 0;
  float eyeColor = 0;
  float irisColor[3] = {64 / 255.0f, 140 / 255.0f, 191 / 255.0f};
  float shineRemoval = 0;
  float spotRemoval = 0;
  float contour = 0;
  float highlight = 0;
  float brows = 0;
  float browColor[3] = {69 / 255.0f, 51 / 255.0f, 41 / 255.0f};
  float eyeshadow = 0;
  float eyeshadowColor[3] = {140 / 255.0f, 90 / 255.0f, 75 / 255.0f};
  float eyeliner = 0;
  float lashes = 0;
  float lipGloss = 0;
};

}  // namespace brivana
