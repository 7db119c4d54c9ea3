// Every text the installer shows.
#pragma once

#include <string>

namespace brivana {

extern const char* const kSetupTitle;
extern const char* const kWelcomeText;
extern const char* const kAlreadyInstalledText;
extern const char* const kInstalledText;
extern const char* const kRemovedText;
extern const char* const kSomeNotRemovedText;
extern const char* const kInUseNotRemovedText;

std::string CouldNotWriteText(const std::string& fileName, const std::string& installFolder);

}  // namespace brivana
