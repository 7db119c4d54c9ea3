// Test helper: the log lines written while it lives. On POSIX the log goes to a fresh temporary XDG_DATA_HOME;
// on Windows (under wine) to the prefix's own log file, read from where it ended when the capture began.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/platform/Platform.h"

namespace brivana {

class LogCapture {
 public:
  LogCapture() {
#if defined(_WIN32)
    std::error_code ec;
    start_ = static_cast<size_t>(std::filesystem::file_size(std::filesystem::u8path(File()), ec));
    if (ec) start_ = 0;
#else
    const char* old = std::getenv("XDG_DATA_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = (std::filesystem::temp_directory_path() / ("brivana-log-" + std::to_string(stamp))).string();
    std::filesystem::create_directories(root_);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
#endif
  }
  ~LogCapture() {
#if !defined(_WIN32)
    if (hadOld_)
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
#endif
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::string Folder() { return platform::JoinPath(platform::LocalAppDataFolder(), "Brivana"); }
  static std::string File() { return platform::JoinPath(Folder(), "Brivana.log"); }

  // Bytes written since the capture began, exactly as on disk.
  std::string Raw() const {
    std::ifstream in(std::filesystem::u8path(File()), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > start_ ? all.substr(start_) : std::string();
  }

  // Lines written since the capture began, without their line ends.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string raw = Raw();
    size_t pos = 0;
    while (pos < raw.size()) {
      size_t end = raw.find('\n', pos);
      if (end == std::string::npos) end = raw.size();
      std::string line = raw.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      pos = end + 1;
    }
    return lines;
  }

  // The message part of each line, after the time stamp and its two spaces.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Lines()) messages.push_back(line.size() > 21 ? line.substr(21) : std::string());
    return messages;
  }

 private:
  size_t start_ = 0;
#if !defined(_WIN32)
  std::string root_, old_;
  bool hadOld_ = false;
#endif
};

}  // namespace brivana
