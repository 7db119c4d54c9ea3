// Test fixtures around the stand-in runtime: a temporary folder holding it (under the real runtime's file name),
// its model files and optionally a DirectML library; a temporary local app data folder; loaders that point there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "plugin/faces/Ort.h"
#include "plugin/platform/Platform.h"
#include "tests/faces/FakeOrt.h"

namespace brivana::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end of its scope.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("brivana-faces-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string str() const { return path_.string(); }
  fs::path path() const { return path_; }

 private:
  fs::path path_;
};

// Points the local app data folder ($XDG_DATA_HOME) at a folder of the test's own while it lives.
class AppDataScope {
 public:
  explicit AppDataScope(const std::string& folder) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old, hadOld_ = true;
    Set(folder.c_str());
  }
  ~AppDataScope() { Set(hadOld_ ? old_.c_str() : nullptr); }
  AppDataScope(const AppDataScope&) = delete;
  AppDataScope& operator=(const AppDataScope&) = delete;

  static void Set(const char* value) {
#if defined(_WIN32)
    _putenv_s("XDG_DATA_HOME", value ? value : "");
#else
    if (value)
      setenv("XDG_DATA_HOME", value, 1);
    else
      unsetenv("XDG_DATA_HOME");
#endif
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// Binary, so the bytes of a picture are not turned into text line ends on Windows.
inline void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

enum class ModelState { kGood, kMissing, kCorrupt };

// A folder that looks like a plug-in folder to the loader, with the stand-in runtime in it.
struct FakeRuntimeFolder {
  TempFolder folder;
  void* library = nullptr;

  explicit FakeRuntimeFolder(const FakeOrtConfig& config = {}, bool withDirectMl = true,
                             ModelState detector = ModelState::kGood, ModelState landmarks = ModelState::kGood) {
    fs::copy_file(FAKE_ORT_PATH, folder.path() / kRuntimeFile);
    if (withDirectMl) fs::copy_file(FAKE_DIRECTML_PATH, folder.path() / kDirectMlFile);
    WriteModel(kDetectorModelFile, detector, kFakeDetectorModel);
    WriteModel(kLandmarkModelFile, landmarks, kFakeLandmarkModel);
    // Loading the copy here gives the same library instance the loader will get, so it can be set up first.
    library = platform::LoadLibraryFile((folder.path() / kRuntimeFile).string());
    EXPECT_NE(library, nullptr);
    Setup(config);
  }

  void WriteModel(const char* name, ModelState state, const char* firstLine) {
    if (state == ModelState::kGood) WriteText(folder.path() / name, std::string(firstLine) + "\n");
    if (state == ModelState::kCorrupt) WriteText(folder.path() / name, "\x08\x07garbage that is not a model");
  }

  void Setup(const FakeOrtConfig& config) {
    auto setup = reinterpret_cast<FakeOrtSetupFn>(platform::FindSymbol(library, "FakeOrtSetup"));
    ASSERT_NE(setup, nullptr);
    setup(&config);
  }

  FakeOrtStats Stats() const {
    FakeOrtStats s{};
    auto read = reinterpret_cast<FakeOrtReadStatsFn>(platform::FindSymbol(library, "FakeOrtReadStats"));
    EXPECT_NE(read, nullptr);
    if (read) read(&s);
    return s;
  }

  std::string str() const { return folder.str(); }
};

inline int AdapterZero() { return 0; }
inline int NoAdapter() { return -1; }

// A loader for the given folder. Loaders live as long as the process, like the process-wide one, so the runtime
// state they hold stays reachable.
inline OrtLoader& NewLoader(const std::string& folder, int (*adapter)() = NoAdapter) {
  auto* loader = new OrtLoader;
  loader->folder = folder;
  loader->adapterIndex = adapter;
  static std::vector<OrtLoader*>* all = new std::vector<OrtLoader*>;
  all->push_back(loader);
  return *loader;
}

}  // namespace brivana::test
