// Test library: a known symbol, and the module folder as seen from code inside a loaded library.
#include <cstring>

#include "plugin/platform/Platform.h"

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PROBE_EXPORT int ProbeAnswer() { return 42; }

// Copies the folder into buffer (cut to size - 1 characters) and returns its full length.
PROBE_EXPORT int ProbeModuleFolder(char* buffer, int size) {
  const std::string folder = brivana::platform::ModuleFolder();
  if (size > 0) {
    const size_t n = folder.size() < static_cast<size_t>(size - 1) ? folder.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, folder.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(folder.size());
}
