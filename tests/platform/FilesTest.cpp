#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "plugin/platform/Platform.h"

namespace brivana::platform {
namespace {

// A fresh, uniquely named folder under the system's temporary folder, removed with its content afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = std::filesystem::temp_directory_path() / ("brivana-files-" + std::to_string(stamp));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Root() const { return root_.u8string(); }

 private:
  std::filesystem::path root_;
};

TEST_F(FilesTest, CreatesFindsAndDeletesFilesAndFolders) {
  // A name outside ASCII makes the Windows side go through its UTF-16 conversion.
  const std::string folder = JoinPath(Root(),
                                      "Gr\xC3\xBC\xC3\x9F"
                                      "e");
  const std::string file = JoinPath(folder, "gpu-faces-trying");

  EXPECT_FALSE(FolderExists(folder));
  EXPECT_FALSE(CreateFolder(folder)) << "parent missing";
  ASSERT_TRUE(CreateFolder(Root()));
  ASSERT_TRUE(CreateFolder(folder));
  EXPECT_TRUE(CreateFolder(folder)) << "an existing folder is fine";
  EXPECT_TRUE(FolderExists(folder));
  EXPECT_FALSE(FileExists(folder)) << "a folder is not a file";

  EXPECT_FALSE(FileExists(file));
  FILE* f = OpenFile(file, "a");
  ASSERT_NE(f, nullptr);
  std::fputs("leftover", f);
  std::fclose(f);
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FolderExists(file));

  ASSERT_TRUE(CreateEmptyFile(file));
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(file)), 0u) << "creating truncates";

  EXPECT_FALSE(DeleteEmptyFolder(folder)) << "not empty";
  EXPECT_TRUE(DeleteFileAt(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFileAt(file)) << "already gone";
  EXPECT_TRUE(DeleteEmptyFolder(folder));
  EXPECT_FALSE(FolderExists(folder));
}

TEST_F(FilesTest, EmptyPathsFail) {
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FolderExists(""));
  EXPECT_FALSE(CreateFolder(""));
  EXPECT_FALSE(CreateEmptyFile(""));
  EXPECT_FALSE(DeleteFileAt(""));
  EXPECT_EQ(OpenFile("", "r"), nullptr);
  EXPECT_EQ(OpenFile(JoinPath(Root(), "missing.txt"), "r"), nullptr);
  EXPECT_FALSE(CreateEmptyFile(JoinPath(JoinPath(Root(), "no-such-folder"), "x")));
}

}  // namespace
}  // namespace brivana::platform
