// Where the installer writes: the hosts' common plug-in folder, and the plug-in's GPU crash sentinel that a
// successful install clears.
#pragma once

#include <string>

namespace brivana {

struct SetupPlaces {
  std::string installFolder;
  std::string pluginFile;    // installFolder + Brivana.aex; its presence alone means "installed"
  std::string sentinelFile;  // empty when the local application data folder is unknown
};

// Places under the given Program Files and local application data folders. An empty Program Files folder falls
// back to "C:\Program Files"; an empty local application data folder leaves no sentinel to clear.
SetupPlaces SetupPlacesFor(const std::string& programFiles, const std::string& localAppData);

// Places of this machine, from the known folders.
SetupPlaces CurrentSetupPlaces();

}  // namespace brivana
