// The control values of one frame, read by position from the host's parameter array, as the retouch engine
// (Settings) and the compositor (Options) read them.
#pragma once

#include "AE_Effect.h"
#include "plugin/host/Options.h"
#include "plugin/retouch/Settings.h"

namespace brivana {

// Each field is filled from the control the control table names for it: sliders become value / 100, colours
// 8-bit / 255, checkboxes value != 0, popups value - 1. Read only the value fields; never fail. Every value is first
// held to its control's range (HeldSlider, HeldChoice).
Settings BuildSettings(const PF_ParamDef* const params[]);
Options BuildOptions(const PF_ParamDef* const params[]);

// Hosts hand on whatever an expression, a script, an old project or another host gives them, so a value is taken
// to the range of the control at this position: a slider's NaN to its default and anything else to the nearest end
// of its range; a popup value outside its choices counts as its default choice (1-based, as the host keeps it).
double HeldSlider(int32_t position, double value);
PF_ParamValue HeldChoice(int32_t position, PF_ParamValue value);

}  // namespace brivana
