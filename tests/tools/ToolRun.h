// Running brivana commands in this process with their output captured, and scratch folders for their files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/platform/Platform.h"

namespace brivana::test {

struct ToolResult {
  int code = -1;
  std::string out, err;
};

inline ToolResult RunTool(int (*command)(int, char**), const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), name);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolResult r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.code = command(static_cast<int>(args.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// A fresh folder for one test, removed again at the end.
struct Scratch {
  std::filesystem::path folder;
  Scratch() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder = std::filesystem::temp_directory_path() /
             ("brivana-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
              std::to_string(platform::MonotonicMicroseconds()));
    std::filesystem::create_directories(folder);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string operator/(const std::string& name) const { return (folder / name).string(); }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace brivana::test
