// Holds a file against being written or deleted for the length of a test, as a running host holds a loaded module.
#pragma once

#include <cstdint>
#include <string>

namespace brivana {

enum class HoldKind {
  ReadOnly,  // the read-only attribute / no write permission
  Locked,    // Windows: open with no sharing; Linux: the immutable flag (no write, no delete)
};

class FileHold {
 public:
  FileHold(const std::string& path, HoldKind kind);
  ~FileHold();
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

  // False when this system lets the test process write the file anyway (a read-only file, as root), or the hold
  // could not be set up; the caller skips its case then.
  bool Holds() const { return holds_; }

 private:
  std::string path_;
  HoldKind kind_;
  bool holds_ = false;
  intptr_t handle_ = -1;
};

}  // namespace brivana
