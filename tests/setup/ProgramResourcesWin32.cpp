// The built "Brivana Setup.exe": its manifest and payload resources as the program file holds them, and one whole
// install and removal from those resources into the real Program Files folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin/platform/Platform.h"
#include "setup/Payload.h"
#include "setup/ResourcePayload.h"
#include "setup/SetupFlow.h"
#include "tests/setup/TestPlaces.h"

namespace brivana {
namespace {

// The files the program was built from, in resource order. The build ran on Linux, so their absolute paths
// reach this program through wine's Z: drive.
std::vector<std::string> PayloadSourceFiles() {
  std::vector<std::string> files;
  std::string list = BRIVANA_SETUP_PAYLOAD_FILES;
  size_t start = 0;
  for (;;) {
    const size_t bar = list.find('|', start);
    std::string file = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!file.empty() && file[0] == '/') file = "Z:" + file;
    files.push_back(file);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return files;
}

BOOL CALLBACK CollectIds(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  // Named (string) resources would show as 0 and fail the comparison.
  reinterpret_cast<std::vector<int>*>(out)->push_back(
      IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) : 0);
  return TRUE;
}

std::vector<int> ResourceIds(HMODULE module, int type) {
  std::vector<int> ids;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(type), CollectIds, reinterpret_cast<LONG_PTR>(&ids));
  std::sort(ids.begin(), ids.end());
  return ids;
}

class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = platform::JoinPath(platform::ModuleFolder(), "Brivana Setup.exe");
    module_ = LoadLibraryExW(platform::Utf8ToWide(path).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot open " << path;
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(SetupProgram, CarriesExactlyTheSixPayloadFiles) {
  EXPECT_EQ(ResourceIds(module_, 10 /* RT_RCDATA */), (std::vector<int>{101, 102, 103, 104, 105, 106}));
  const std::vector<std::string> sources = PayloadSourceFiles();
  ASSERT_EQ(sources.size(), static_cast<size_t>(kPayloadRowCount));
  const PayloadSource payload = ModuleResources(module_);
  for (int row = 0; row < kPayloadRowCount; ++row) {
    SCOPED_TRACE(kPayloadRows[row].fileName);
    // The source of each row is the file of the same name.
    const std::string& source = sources[row];
    const std::string name = kPayloadRows[row].fileName;
    EXPECT_EQ(source.substr(source.size() - std::min(source.size(), name.size())), name);
    PayloadBytes bytes;
    ASSERT_TRUE(payload(kPayloadRows[row].resourceId, bytes));
    bool read = false;
    const std::string expected = ReadWholeFile(source, read);
    ASSERT_TRUE(read) << source;
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(bytes.size, expected.size());
    EXPECT_TRUE(bytes.size == expected.size() &&
                std::equal(expected.begin(), expected.end(), static_cast<const char*>(bytes.data)));
  }
  PayloadBytes none;
  EXPECT_FALSE(payload(107, none));
}

TEST_F(SetupProgram, ManifestAsksForAdministratorCommonControlsAndDpiAwareness) {
  // One manifest, id 1: a second one (a toolchain default) would leave which one counts to chance.
  ASSERT_EQ(ResourceIds(module_, 24 /* RT_MANIFEST */), std::vector<int>{1});
  HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(info, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(module_, info)));
  ASSERT_NE(data, nullptr);
  const std::string manifest(data, SizeofResource(module_, info));
  for (const char* part : {
           "<assemblyIdentity type=\"win32\" name=\"Quorvel.Brivana.Setup\" version=\"1.0.0.0\" "
           "processorArchitecture=\"amd64\"/>",
           "<description>Brivana Setup</description>",
           "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
           "type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"",
           ">true</dpiAware>",
       })
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST_F(SetupProgram, InstallsAndRemovesItsOwnResourcesInProgramFiles) {
  const TestPlaces test = MakeTestPlaces();
  ASSERT_TRUE(test.scratch.empty()) << "expected the real Program Files folder";
  EXPECT_EQ(test.places.installFolder,
            platform::ProgramFilesFolder() + "\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Brivana");

  std::vector<Prompt> prompts;
  Answer first = Answer::Ok;
  const AskUser ask = [&](const Prompt& prompt) {
    prompts.push_back(prompt);
    return prompt.buttons == Buttons::Ok ? Answer::Ok : first;
  };
  EXPECT_EQ(RunSetup(test.places, ModuleResources(module_), ask), 0);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].text.rfind("Brivana is installed.", 0), 0u);
  const std::vector<std::string> sources = PayloadSourceFiles();
  for (int row = 0; row < kPayloadRowCount; ++row) {
    SCOPED_TRACE(kPayloadRows[row].fileName);
    bool readInstalled = false, readSource = false;
    const std::string installed =
        ReadWholeFile(platform::JoinPath(test.places.installFolder, kPayloadRows[row].fileName), readInstalled);
    EXPECT_TRUE(readInstalled);
    EXPECT_TRUE(installed == ReadWholeFile(sources[row], readSource));
  }

  prompts.clear();
  first = Answer::No;
  EXPECT_EQ(RunSetup(test.places, ModuleResources(module_), ask), 0);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].text, "Brivana was removed.");
  EXPECT_FALSE(platform::FolderExists(test.places.installFolder));
  ClearTestPlaces(test);
}

}  // namespace
}  // namespace brivana
