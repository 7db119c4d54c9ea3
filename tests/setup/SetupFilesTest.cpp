#include <gtest/gtest.h>

#include <string>

#include "plugin/platform/Platform.h"
#include "tests/setup/TestPlaces.h"

namespace brivana {
namespace {

TEST(CreateFolderTree, MakesEveryMissingParentAndAcceptsAnExistingFolder) {
  const TestPlaces test = MakeTestPlaces();
  EXPECT_FALSE(platform::FolderExists(test.places.installFolder));
  EXPECT_TRUE(platform::CreateFolderTree(test.places.installFolder));
  EXPECT_TRUE(platform::FolderExists(test.places.installFolder));
  EXPECT_TRUE(platform::CreateFolderTree(test.places.installFolder));
  // A file where a folder should be.
  const std::string file = platform::JoinPath(test.places.installFolder, "Brivana.aex");
  ASSERT_TRUE(WriteTestFile(file, "x"));
  EXPECT_FALSE(platform::CreateFolderTree(platform::JoinPath(file, "inner")));
  ClearTestPlaces(test);
}

TEST(WriteWholeFile, ReplacesALongerFileWithExactlyTheNewBytes) {
  const TestPlaces test = MakeTestPlaces();
  ASSERT_TRUE(platform::CreateFolderTree(test.places.installFolder));
  const std::string path = platform::JoinPath(test.places.installFolder, "face_landmarks.onnx");
  ASSERT_TRUE(WriteTestFile(path, std::string(10000, 'o')));
  const std::string bytes = "short";
  EXPECT_TRUE(platform::WriteWholeFile(path, bytes.data(), bytes.size()));
  bool read = false;
  EXPECT_EQ(ReadWholeFile(path, read), bytes);
  EXPECT_TRUE(read);
  EXPECT_TRUE(platform::WriteWholeFile(path, nullptr, 0));
  EXPECT_EQ(ReadWholeFile(path, read), "");
  ClearTestPlaces(test);
}

}  // namespace
}  // namespace brivana
