#include "setup/SetupTexts.h"

namespace brivana {

namespace {
// A host that has the plug-in, ONNX Runtime or DirectML loaded keeps those files from being replaced or deleted,
// so every failure ends with the same advice.
const char* const kQuitHostsAdvice = "Please quit Premiere Pro and After Effects, then run Setup again.";
}  // namespace

const char* const kSetupTitle = "Brivana 0.9.2";

const char* const kWelcomeText =
    "Install Brivana for Adobe Premiere Pro and After Effects?\n\n"
    "Live skin retouch, face reshape, makeup, looks and filters for every face in the shot.\n\n"
    "Quit Premiere Pro and After Effects before you continue.";

const char* const kAlreadyInstalledText =
    "Brivana is already installed.\n\n"
    "Yes  -  update / reinstall it\n"
    "No  -  remove it from this PC\n"
    "Cancel  -  do nothing";

const char* const kInstalledText =
    "Brivana is installed.\n\n"
    "Open Premiere Pro or After Effects and find it in:\n"
    "Effects  >  Video Effects  >  Quorvel  >  Brivana\n\n"
    "Drag it onto a clip and pick a Look to start.";

const char* const kRemovedText = "Brivana was removed.";

const char* const kSomeNotRemovedText =
    "Some files could not be removed.\n\n"
    "Please quit Premiere Pro and After Effects, then run Setup again.";

const char* const kInUseNotRemovedText =
    "Brivana is in use and was not removed; its files were left in place.\n\n"
    "Please quit Premiere Pro and After Effects, then run Setup again.";

std::string CouldNotWriteText(const std::string& fileName, const std::string& installFolder) {
  return "Could not write " + fileName + " to\n" + installFolder + "\n\n" + kQuitHostsAdvice;
}

}  // namespace brivana
