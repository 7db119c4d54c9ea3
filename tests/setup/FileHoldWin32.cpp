#include "tests/setup/FileHold.h"

#include <windows.h>

#include "plugin/platform/Platform.h"

namespace brivana {

FileHold::FileHold(const std::string& path, HoldKind kind) : path_(path), kind_(kind) {
  const std::wstring wide = platform::Utf8ToWide(path_);
  if (kind_ == HoldKind::Locked) {
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<intptr_t>(file);
    holds_ = file != INVALID_HANDLE_VALUE;
    return;
  }
  if (!SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY)) return;
  handle_ = 1;
  HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  holds_ = probe == INVALID_HANDLE_VALUE;
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
}

FileHold::~FileHold() {
  if (handle_ == -1) return;
  if (kind_ == HoldKind::Locked)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  else
    SetFileAttributesW(platform::Utf8ToWide(path_).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace brivana
