#include "setup/SetupPlaces.h"

#include "plugin/platform/Platform.h"

namespace brivana {

SetupPlaces SetupPlacesFor(const std::string& programFiles, const std::string& localAppData) {
  using platform::JoinPath;
  SetupPlaces places;
  std::string folder = programFiles.empty() ? std::string("C:\\Program Files") : programFiles;
  // Adobe's hosts share this folder across After Effects and Premiere Pro versions.
  for (const char* part : {"Adobe", "Common", "Plug-ins", "7.0", "MediaCore", "Brivana"})
    folder = JoinPath(folder, part);
  places.installFolder = folder;
  places.pluginFile = JoinPath(folder, "Brivana.aex");
  if (!localAppData.empty()) places.sentinelFile = JoinPath(JoinPath(localAppData, "Brivana"), "gpu-faces-trying");
  return places;
}

SetupPlaces CurrentSetupPlaces() {
  return SetupPlacesFor(platform::ProgramFilesFolder(), platform::LocalAppDataFolder());
}

}  // namespace brivana
