// Control values set by name on the emulated host, as a user sets them in the effect's panel: a Look picked from
// its menu (the effect then writes the sliders), and single controls given as "Name=value".
#pragma once

#include <string>

#include "tools/hostemu/HostEmu.h"

namespace brivana::cli {

// Picks the Look with this name (any case). False with a message listing the Looks when there is none, or when the
// effect refuses the change.
bool ApplyLook(hostemu::Host& host, const std::string& name, std::string& error);

// "Name=value" with a control's name as `brivana controls` lists it (any case). Sliders take a number inside their
// range, popups a choice's text or its number from 1, checkboxes on/off, colours "R G B" or #RRGGBB. Setting Look
// picks that Look. False with a message for an unknown name or a value the control does not take.
bool SetControl(hostemu::Host& host, const std::string& assignment, std::string& error);

}  // namespace brivana::cli
