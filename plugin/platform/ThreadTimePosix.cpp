#include <sys/resource.h>

#include "plugin/platform/Platform.h"

namespace brivana::platform {

// The calling thread's own user and kernel time; Linux keeps it per thread to the nanosecond and reports it in
// microseconds, which is fine enough for the model runs it times.
int64_t ThreadCpuNanoseconds() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  const int64_t us = (static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
                     usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  return us * 1000;
}

}  // namespace brivana::platform
