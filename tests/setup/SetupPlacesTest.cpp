#include <gtest/gtest.h>

#include <string>

#include "plugin/platform/Platform.h"
#include "setup/SetupPlaces.h"

namespace brivana {
namespace {

// Written with backslashes as on Windows; elsewhere the platform's separator stands in.
std::string Native(std::string path) {
  for (char& c : path)
    if (c == '\\') c = platform::PathSeparator();
  return path;
}

TEST(SetupPlaces, FolderFileAndSentinelUnderTheKnownFolders) {
  struct Case {
    const char* programFiles;
    const char* localAppData;
    std::string installFolder;
    std::string sentinelFile;
  };
  const std::string pluginFolder = Native("\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Brivana");
  const Case cases[] = {
      {"D:\\Programs", "E:\\Users\\ana\\AppData\\Local", "D:\\Programs" + pluginFolder,
       "E:\\Users\\ana\\AppData\\Local" + Native("\\Brivana\\gpu-faces-trying")},
      // The Program Files lookup failed: the usual place is assumed.
      {"", "L", "C:\\Program Files" + pluginFolder, "L" + Native("\\Brivana\\gpu-faces-trying")},
      // No local application data folder: nothing to clear.
      {"P", "", "P" + pluginFolder, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("programFiles=\"") + c.programFiles + "\" localAppData=\"" + c.localAppData + "\"");
    const SetupPlaces places = SetupPlacesFor(c.programFiles, c.localAppData);
    EXPECT_EQ(places.installFolder, c.installFolder);
    EXPECT_EQ(places.pluginFile, c.installFolder + Native("\\Brivana.aex"));
    EXPECT_EQ(places.sentinelFile, c.sentinelFile);
  }
}

TEST(SetupPlaces, CurrentPlacesFollowTheKnownFolders) {
  const std::string programFiles = platform::ProgramFilesFolder();
  const SetupPlaces places = CurrentSetupPlaces();
  if (programFiles.empty()) {
    // Outside Windows there is no Program Files folder, which is the fallback case.
    EXPECT_EQ(places.installFolder.rfind("C:\\Program Files", 0), 0u) << places.installFolder;
  } else {
    EXPECT_EQ(places.installFolder, programFiles + "\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Brivana");
  }
}

}  // namespace
}  // namespace brivana
