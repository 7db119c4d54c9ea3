// Where the installer tests write: the real Program Files and local application data folders where the system
// has them (Windows, and wine's prefix), otherwise a scratch folder standing in for both.
#pragma once

#include <string>

#include "setup/SetupPlaces.h"

namespace brivana {

struct TestPlaces {
  SetupPlaces places;
  std::string sentinelFolder;  // the folder of places.sentinelFile
  std::string scratch;         // the scratch folder to remove afterwards; empty for the real folders
};

TestPlaces MakeTestPlaces();
// Removes whatever an installer run or a test may have left: the payload files, a foreign file, the install folder
// and the sentinel (the whole scratch folder when there is one).
void ClearTestPlaces(const TestPlaces& test);

// A file of the user's that the installer does not own.
constexpr const char* kForeignFileName = "my notes.txt";

std::string ReadWholeFile(const std::string& path, bool& ok);
bool WriteTestFile(const std::string& path, const std::string& bytes);

}  // namespace brivana
