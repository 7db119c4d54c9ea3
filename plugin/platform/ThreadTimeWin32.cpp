#include <windows.h>

#include "plugin/platform/Platform.h"

namespace brivana::platform {

int64_t ThreadCpuNanoseconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<int64_t>(t.dwHighDateTime) << 32) | static_cast<int64_t>(t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 100;  // 100-nanosecond units
}

}  // namespace brivana::platform
