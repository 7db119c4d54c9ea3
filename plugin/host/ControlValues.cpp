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
  for (const Control& c : Controls()) {
    if (c.settingsSlider) s.*c.settingsSlider = Slider(params, c.position);
    if (c.settingsColour) Colour(params, c.position, s.*c.settingsColour);
    if (c.settingsCheckbox) s.*c.settingsCheckbox = Checkbox(params, c.position);
  }
  return s;
}

Options BuildOptions(const PF_ParamDef* const params[]) {
  Options o;
  for (const Control& c : Controls()) {
    if (c.optionsSlider) o.*c.optionsSlider = Slider(params, c.position);
    if (c.optionsCheckbox) o.*c.optionsCheckbox = Checkbox(params, c.position);
    if (c.optionsPopup) o.*c.optionsPopup = Choice(params, c.position);
  }
  return o;
}

}  // namespace brivana
