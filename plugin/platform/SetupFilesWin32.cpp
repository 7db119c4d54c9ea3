// Win32 side of the installer's file services.
#include "plugin/platform/Platform.h"

#include <windows.h>
#include <shlobj.h>

namespace brivana::platform {

bool CreateFolderTree(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return false;
  // Creates every missing parent too; an existing folder is an error code here but fine for the caller.
  SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr);
  return FolderExists(path);
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  if (path.empty() || (!data && size != 0) || size > MAXDWORD) return false;
  const std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return false;
  // No sharing: nobody loads a half-written module or model while it is being written.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  if (!CloseHandle(file)) ok = false;
  // A cut-off module or model would look installed and fail later inside the host; leave no file instead.
  if (!ok) DeleteFileW(wide.c_str());
  return ok;
}

bool FileReplaceable(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return false;
  // No sharing: the open fails while any other handle (a host's loaded module among them) is on the file.
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  CloseHandle(file);
  return true;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  const std::wstring wideFrom = Utf8ToWide(from), wideTo = Utf8ToWide(to);
  if (wideFrom.empty() || wideTo.empty()) return false;
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace brivana::platform
