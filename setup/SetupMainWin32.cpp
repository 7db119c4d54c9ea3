// Brivana Setup: installs, updates or removes the effect in the hosts' common plug-in folder. It reads no command
// line and talks to the user only through message boxes.
#include <windows.h>

#include "setup/PromptBox.h"
#include "setup/ResourcePayload.h"
#include "setup/SetupFlow.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return brivana::RunSetup(brivana::CurrentSetupPlaces(), brivana::ModuleResources(nullptr), brivana::ShowPromptBox);
}
