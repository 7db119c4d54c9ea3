// Win32 side of the platform layer.
#include "plugin/platform/Platform.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <vector>

namespace brivana::platform {

namespace {

uint64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::string result;
  if (SUCCEEDED(hr) && path) result = WideToUtf8(path);
  // The shell hands out the text even on some failures; it is always ours to free.
  if (path) CoTaskMemFree(path);
  return result;
}

// Full file name of a loaded module; grows the buffer for long paths.
std::wstring ModuleFileName(HMODULE module) {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD len = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (len == 0) return std::wstring();
    if (len < buf.size()) return std::wstring(buf.data(), len);
    if (buf.size() >= 32768) return std::wstring();
    buf.resize(buf.size() * 2);
  }
}

bool HasFolder(const std::string& path) { return path.find_first_of("\\/") != std::string::npos; }

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::string LocalAppDataFolder() { return KnownFolder(FOLDERID_LocalAppData); }

std::string ProgramFilesFolder() { return KnownFolder(FOLDERID_ProgramFiles); }

std::string ModuleFolder() {
  HMODULE module = nullptr;
  // The module holding this very function: the .aex inside a host, the test program in a test.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleFolder), &module))
    return std::string();
  const std::wstring file = ModuleFileName(module);
  const size_t slash = file.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::string();
  return WideToUtf8(file.substr(0, slash));
}

void* LoadLibraryFile(const std::string& path) {
  if (path.empty()) return nullptr;
  const std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return nullptr;
  // LOAD_WITH_ALTERED_SEARCH_PATH is defined only for full paths: it makes the library's own folder the first
  // place its dependencies are looked for. A bare name takes the ordinary search order.
  HMODULE module = HasFolder(path) ? LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                   : LoadLibraryW(wide.c_str());
  return reinterpret_cast<void*>(module);
}

void* FindLoadedLibrary(const std::string& fileName) {
  if (fileName.empty()) return nullptr;
  const std::wstring wide = Utf8ToWide(fileName);
  if (wide.empty()) return nullptr;
  return reinterpret_cast<void*>(GetModuleHandleW(wide.c_str()));
}

void* FindSymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool LoadedModuleVersion(void* library, FileVersion& version) {
  version = FileVersion{};
  if (!library) return false;
  const std::wstring file = ModuleFileName(static_cast<HMODULE>(library));
  if (file.empty()) return false;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return false;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO))
    return false;
  version.major = HIWORD(info->dwFileVersionMS);
  version.minor = LOWORD(info->dwFileVersionMS);
  version.build = HIWORD(info->dwFileVersionLS);
  version.revision = LOWORD(info->dwFileVersionLS);
  return true;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolder(const std::string& path) {
  if (path.empty()) return false;
  if (CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && FolderExists(path);
}

bool CreateEmptyFile(const std::string& path) {
  if (path.empty()) return false;
  HANDLE file =
      CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool DeleteFileAt(const std::string& path) { return !path.empty() && DeleteFileW(Utf8ToWide(path).c_str()); }

bool DeleteEmptyFolder(const std::string& path) { return !path.empty() && RemoveDirectoryW(Utf8ToWide(path).c_str()); }

FILE* OpenFile(const std::string& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  const std::wstring wide = Utf8ToWide(path);
  const std::wstring wideMode = Utf8ToWide(mode);
  if (wide.empty() || wideMode.empty()) return nullptr;
  return _wfopen(wide.c_str(), wideMode.c_str());
}

int ProcessorCount() {
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n >= 1 ? static_cast<int>(n) : 1;
}

bool ReadSystemTimes(SystemTimes& times) {
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return false;
  times.idle = FromFileTime(idle);
  times.kernel = FromFileTime(kernel);
  times.user = FromFileTime(user);
  return true;
}

bool ReadProcessTimes(uint64_t& kernel, uint64_t& user) {
  FILETIME creation, exit, k, u;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &k, &u)) return false;
  kernel = FromFileTime(k);
  user = FromFileTime(u);
  return true;
}

uint64_t WallClock100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FromFileTime(now);
}

int64_t MonotonicMicroseconds() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const int64_t f = frequency.QuadPart, c = counter.QuadPart;
  // Split so the multiplication cannot overflow after a long uptime.
  return (c / f) * 1000000 + (c % f) * 1000000 / f;
}

LocalTime ReadLocalTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

}  // namespace brivana::platform
