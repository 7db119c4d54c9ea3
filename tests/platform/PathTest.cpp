#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plugin/platform/Platform.h"

namespace brivana::platform {
namespace {

TEST(JoinPath, AddsOneSeparator) {
  const std::string s(1, PathSeparator());
  struct Case {
    std::string folder, name, joined;
  };
  const Case cases[] = {
      {"a", "b", "a" + s + "b"},
      {"a" + s, "b", "a" + s + "b"},
      {"a/", "b", "a/b"},
      {"", "b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(Utf8ToWide, RoundTripsTextOutsideTheBasicPlane) {
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9D\x84\x9E";  // "Grüße € 𝄞"
  const std::wstring wide = Utf8ToWide(text);
  EXPECT_EQ(wide.substr(0, 5), L"Gr\u00FC\u00DFe");
  EXPECT_EQ(wide[6], L'\u20AC');
  EXPECT_EQ(WideToUtf8(wide), text);
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
}

#if !defined(_WIN32)
// The environment variables are read at every call, so each case sets them and puts them back afterwards.
class LocalAppDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_DATA_HOME", xdg_, hadXdg_);
    Save("HOME", home_, hadHome_);
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", xdg_, hadXdg_);
    Restore("HOME", home_, hadHome_);
  }

 private:
  static void Save(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    if (v) value = v;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  std::string xdg_, home_;
  bool hadXdg_ = false, hadHome_ = false;
};

TEST_F(LocalAppDataTest, FollowsTheXdgRules) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/tmp/data home", 1);
  EXPECT_EQ(LocalAppDataFolder(), "/tmp/data home");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(LocalAppDataFolder(), "/home/someone/.local/share");
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(LocalAppDataFolder(), "/home/someone/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(LocalAppDataFolder(), "/home/someone/.local/share");
  unsetenv("HOME");
  EXPECT_EQ(LocalAppDataFolder(), "");
}

TEST(ProgramFilesFolder, IsEmptyOutsideWindows) { EXPECT_EQ(ProgramFilesFolder(), ""); }
#else
TEST(LocalAppDataFolder, IsAnExistingFolder) {
  const std::string folder = LocalAppDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(FolderExists(folder)) << folder;
}

TEST(ProgramFilesFolder, IsAnExistingFolder) {
  const std::string folder = ProgramFilesFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(FolderExists(folder)) << folder;
}
#endif

}  // namespace
}  // namespace brivana::platform
