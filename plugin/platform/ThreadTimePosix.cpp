#include <time.h>

#include "plugin/platform/Platform.h"

namespace brivana::platform {
namespace {

// Reads a clock through clock_gettime, whose result record is taken from the function's own signature.
template <typename Time>
int64_t ClockNanoseconds(int (*read)(clockid_t, Time*), clockid_t clock) {
  Time t{};
  if (read(clock, &t) != 0) return 0;
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// The thread's CPU clock counts the slice it is running in right now. getrusage does not: it lags by up to a
// scheduler tick, which made a model run that ends mid-slice look several percent shorter than it was.
int64_t ThreadCpuNanoseconds() { return ClockNanoseconds(&::clock_gettime, CLOCK_THREAD_CPUTIME_ID); }

}  // namespace brivana::platform
