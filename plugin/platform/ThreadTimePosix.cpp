#include <time.h>

#include "plugin/platform/Platform.h"

namespace brivana::platform {

int64_t ThreadCpuNanoseconds() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace brivana::platform
