// The log writer. The file is opened and closed for every line so that nothing is lost when the host ends
// abruptly, and so that no handle stays open while the host runs.
#include "plugin/services/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "plugin/platform/Platform.h"

namespace brivana {

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

void AppendLine(const char* message) {
  std::lock_guard<std::mutex> lock(LogMutex());
  const std::string appData = platform::LocalAppDataFolder();
  if (appData.empty()) return;
  const std::string folder = platform::JoinPath(appData, "Brivana");
  platform::CreateFolder(folder);  // an existing folder is fine; any failure shows as the open failing
  FILE* file = platform::OpenFile(platform::JoinPath(folder, "Brivana.log"), "a");  // text mode: CR LF on Windows
  if (!file) return;
  const platform::LocalTime t = platform::ReadLocalTime();
  std::fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d  %s\n", t.year, t.month, t.day, t.hour, t.minute, t.second,
               message);
  std::fclose(file);
}

}  // namespace

void WriteLog(const char* format, ...) {
  char message[512];
  message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
    va_end(args);
  }
  std::fprintf(stderr, "Brivana GPU: %s\n", message);
  // Logging must never fail towards the caller, not even when memory or the lock is short.
  try {
    AppendLine(message);
  } catch (...) {
  }
}

}  // namespace brivana
