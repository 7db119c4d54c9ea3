// POSIX (Linux) side of the platform layer.
#include "plugin/platform/Platform.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace brivana::platform {

namespace {

bool StatPath(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    int extra = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, extra = 3, min = 0x10000;
    } else {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    int k = 1;
    for (; k <= extra && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (k <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Broken sequence: one replacement for the lead byte, then resynchronise on the next byte.
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    uint32_t cp = static_cast<uint32_t>(w);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string LocalAppDataFolder() {
  // The XDG base directory rules: a relative $XDG_DATA_HOME is invalid and must be ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::string();
  return JoinPath(JoinPath(home, ".local"), "share");
}

std::string ProgramFilesFolder() { return std::string(); }

std::string ModuleFolder() {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (!dladdr1(reinterpret_cast<void*>(&ModuleFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
    return std::string();
  std::string file;
  if (map && map->l_name && map->l_name[0] != '\0') {
    file = map->l_name;
  } else {
    // The code is linked into the main program, whose link map has no name; ask the kernel for its file.
    char buf[PATH_MAX];
    const ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0) return std::string();
    file.assign(buf, static_cast<size_t>(len));
  }
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved)) file = resolved;
  return ParentFolder(file);
}

void* LoadLibraryFile(const std::string& path) {
  if (path.empty()) return nullptr;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindLoadedLibrary(const std::string& fileName) {
  if (fileName.empty()) return nullptr;
  // RTLD_NOLOAD only answers for a library already in the process. It raises the library's reference count, which
  // is harmless here: libraries are never unloaded.
  return ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

void* FindSymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return ::dlsym(library, name);
}

bool LoadedModuleVersion(void* library, FileVersion& version) {
  version = FileVersion{};
  return false;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && FolderExists(path);
}

bool CreateEmptyFile(const std::string& path) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool DeleteFileAt(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool DeleteEmptyFolder(const std::string& path) { return !path.empty() && ::rmdir(path.c_str()) == 0; }

FILE* OpenFile(const std::string& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  return std::fopen(path.c_str(), mode);
}

int ProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n >= 1 ? static_cast<int>(n < INT_MAX ? n : INT_MAX) : 1;
}

bool ReadSystemTimes(SystemTimes& times) {
  // First line of /proc/stat: "cpu  user nice system idle iowait irq softirq steal guest guest_nice", in clock
  // ticks summed over all processors (guest time is already inside user).
  std::ifstream stat("/proc/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  std::istringstream in(line);
  std::string label;
  unsigned long long v[8] = {};
  in >> label;
  if (label != "cpu") return false;
  int got = 0;
  while (got < 8 && in >> v[got]) ++got;
  if (got < 4) return false;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  const uint64_t scale = 10000000ull / static_cast<uint64_t>(ticks);  // 100 ns units per tick (100000 at 100 Hz)
  const uint64_t user = v[0] + v[1];
  const uint64_t idle = v[3] + v[4];  // waiting for I/O is idle time, as Windows counts it
  const uint64_t system = v[2] + v[5] + v[6];
  // Windows' kernel time includes idle time; keep that shape so callers compute load the same way.
  times.idle = idle * scale;
  times.kernel = (system + idle) * scale;
  times.user = user * scale;
  return true;
}

bool ReadProcessTimes(uint64_t& kernel, uint64_t& user) {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return false;
  auto to100ns = [](const struct timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 10000000ull + static_cast<uint64_t>(tv.tv_usec) * 10ull;
  };
  kernel = to100ns(usage.ru_stime);
  user = to100ns(usage.ru_utime);
  return true;
}

uint64_t WallClock100ns() {
  // The system clock counts from 1970-01-01 (Unix time) on every library the plug-in is built with.
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  constexpr uint64_t kUnixEpochIn1601 = 116444736000000000ull;  // 1970-01-01 in 100 ns units since 1601-01-01
  return kUnixEpochIn1601 + static_cast<uint64_t>(ns) / 100;
}

int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LocalTime ReadLocalTime() {
  const time_t now = ::time(nullptr);
  struct tm tm {};
  LocalTime t;
  if (!::localtime_r(&now, &tm)) return t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

}  // namespace brivana::platform
