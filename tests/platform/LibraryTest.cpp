#include <gtest/gtest.h>

#include <string>

#include "plugin/platform/Platform.h"

namespace brivana::platform {
namespace {

// The probe library sits in bin/probe, beside the test programs in bin.
std::string ProbeFolder() { return JoinPath(ModuleFolder(), "probe"); }

TEST(ModuleFolder, IsTheFolderOfTheModuleHoldingTheCode) {
  const std::string folder = ModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(FolderExists(folder));
  EXPECT_NE(folder.back(), PathSeparator());
#if defined(_WIN32)
  EXPECT_TRUE(FileExists(JoinPath(folder, "platform_tests.exe"))) << folder;
#else
  EXPECT_EQ(folder, BRIVANA_BIN_DIR);
#endif
}

TEST(LoadLibraryFile, LoadsALibraryAndFindsItsSymbols) {
  const std::string path = JoinPath(ProbeFolder(), PROBE_FILE_NAME);
  void* library = LoadLibraryFile(path);
  ASSERT_NE(library, nullptr) << path;
  EXPECT_EQ(LoadLibraryFile(path), library) << "a second load gives the same library";
  EXPECT_EQ(FindLoadedLibrary(PROBE_FILE_NAME), library);

  auto answer = reinterpret_cast<int (*)()>(FindSymbol(library, "ProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(FindSymbol(library, "NoSuchSymbol"), nullptr);
  EXPECT_EQ(FindSymbol(nullptr, "ProbeAnswer"), nullptr);

  // Code inside the library names the library's folder, not the program's.
  auto folderOf = reinterpret_cast<int (*)(char*, int)>(FindSymbol(library, "ProbeModuleFolder"));
  ASSERT_NE(folderOf, nullptr);
  char buffer[4096];
  ASSERT_LT(folderOf(buffer, sizeof buffer), static_cast<int>(sizeof buffer));
  EXPECT_EQ(std::string(buffer), ProbeFolder());
}

TEST(LoadLibraryFile, MissingLibrariesGiveNull) {
  EXPECT_EQ(LoadLibraryFile(""), nullptr);
  EXPECT_EQ(LoadLibraryFile(JoinPath(ProbeFolder(), "no_such_library.bin")), nullptr);
  EXPECT_EQ(FindLoadedLibrary("brivana_never_loaded.bin"), nullptr);
}

TEST(LoadedModuleVersion, ReadsTheVersionBlockWhereThereIsOne) {
  FileVersion version;
#if defined(_WIN32)
  void* kernel = FindLoadedLibrary("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  ASSERT_TRUE(LoadedModuleVersion(kernel, version));
  EXPECT_GE(version.major, 5);
  EXPECT_FALSE(LoadedModuleVersion(nullptr, version));
#else
  void* probe = LoadLibraryFile(JoinPath(ProbeFolder(), PROBE_FILE_NAME));
  ASSERT_NE(probe, nullptr);
  version.major = 7;
  EXPECT_FALSE(LoadedModuleVersion(probe, version));
  EXPECT_EQ(version.major, 0);
#endif
}

}  // namespace
}  // namespace brivana::platform
