// The effect's entry points, linked into the test, behind the emulated host.
#pragma once

#include "plugin/host/Entry.h"
#include "tools/hostemu/HostEmu.h"

namespace brivana::test {

inline hostemu::Module LinkedModule() {
  hostemu::Module m;
  m.path = "(linked)";
  m.registration = &PluginDataEntryFunction2;
  m.effectMain = &EffectMain;
  return m;
}

}  // namespace brivana::test
