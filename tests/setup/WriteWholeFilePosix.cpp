// A write cut off half way (a full disk, here a file size limit) must not leave a truncated module behind that
// looks installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "plugin/platform/Platform.h"
#include "tests/setup/TestPlaces.h"

namespace brivana {
namespace {

TEST(WriteWholeFile, CutOffWriteLeavesNoFileAndFullWriteLeavesTheBytes) {
  const TestPlaces test = MakeTestPlaces();
  ASSERT_TRUE(platform::CreateFolderTree(test.places.installFolder));
  const std::string path = platform::JoinPath(test.places.installFolder, "Brivana.aex");
  ASSERT_TRUE(WriteTestFile(path, "older module"));
  const std::string bytes(256 * 1024, 'm');

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing us
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool cutOff = platform::WriteWholeFile(path, bytes.data(), bytes.size());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_FALSE(cutOff);
  EXPECT_FALSE(platform::FileExists(path));

  ASSERT_TRUE(platform::WriteWholeFile(path, bytes.data(), bytes.size()));
  bool read = false;
  EXPECT_TRUE(ReadWholeFile(path, read) == bytes);
  EXPECT_TRUE(read);
  ClearTestPlaces(test);
}

}  // namespace
}  // namespace brivana
