// The control values of one frame, read by position from the host's parameter array, as the retouch engine
// (Settings) and the compositor (Options) read them.
#pragma once

#include "AE_Effect.h"
#include "plugin/host/Settings.h"

namespace brivana {

// Sliders become value / 100, colours 8-bit / 255, checkboxes value != 0, popups value - 1. Read only the value
// fields; never fail.
Settings BuildSettings(const PF_ParamDef* const params[]);
Options BuildOptions(const PF_ParamDef* const params[]);

}  // namespace brivana
