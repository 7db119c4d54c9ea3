// The payload as resources of a Windows module (Windows only).
#pragma once

#include "setup/Payload.h"

namespace brivana {

// Reads payload rows from the RT_RCDATA resources of a loaded module: null for this program itself, or a module
// loaded as a data file. The bytes stay valid while the module is loaded.
PayloadSource ModuleResources(void* module);

}  // namespace brivana
