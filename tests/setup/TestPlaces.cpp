#include "tests/setup/TestPlaces.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

#include "plugin/platform/Platform.h"
#include "setup/Payload.h"

namespace brivana {

namespace {

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of(platform::PathSeparator());
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NewScratchFolder() {
  // ctest runs every case in its own process, several at once: the name must differ between processes too.
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("brivana-setup-" + std::to_string(stamp) + "-" +
                                        std::to_string(std::random_device{}()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(folder);
  return folder.u8string();
}

}  // namespace

TestPlaces MakeTestPlaces() {
  TestPlaces test;
  const std::string programFiles = platform::ProgramFilesFolder();
  const std::string localAppData = platform::LocalAppDataFolder();
  if (!programFiles.empty() && !localAppData.empty()) {
    test.places = SetupPlacesFor(programFiles, localAppData);
  } else {
    // Spaces in the names, as in the real folders.
    test.scratch = NewScratchFolder();
    test.places =
        SetupPlacesFor(platform::JoinPath(test.scratch, "Program Files"), platform::JoinPath(test.scratch, "App Data"));
  }
  test.sentinelFolder = ParentOf(test.places.sentinelFile);
  ClearTestPlaces(test);
  return test;
}

void ClearTestPlaces(const TestPlaces& test) {
  if (!test.scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(test.scratch), ignored);
    return;
  }
  for (const PayloadRow& row : kPayloadRows) {
    const std::string path = platform::JoinPath(test.places.installFolder, row.fileName);
    for (const std::string& p : {path, path + ".new", path + ".old"}) platform::DeleteFileAt(p);
  }
  platform::DeleteFileAt(platform::JoinPath(test.places.installFolder, kForeignFileName));
  platform::DeleteEmptyFolder(test.places.installFolder);
  platform::DeleteFileAt(test.places.sentinelFile);
  platform::DeleteEmptyFolder(test.sentinelFolder);
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
  ok = false;
  FILE* file = platform::OpenFile(path, "rb");
  if (!file) return std::string();
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  ok = !std::ferror(file);
  std::fclose(file);
  return bytes;
}

bool WriteTestFile(const std::string& path, const std::string& bytes) {
  FILE* file = platform::OpenFile(path, "wb");
  if (!file) return false;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && wrote;
}

}  // namespace brivana
