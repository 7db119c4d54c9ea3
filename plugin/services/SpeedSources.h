// Where the speed report takes its time and load figures from, and a way back to the state of a fresh process.
// The platform layer's functions by default; tests hand in their own clock and samplers.
#pragma once

#include <cstdint>

#include "plugin/platform/Platform.h"

namespace brivana {

struct SpeedSources {
  int64_t (*monotonicMicroseconds)() = platform::MonotonicMicroseconds;
  bool (*readSystemTimes)(platform::SystemTimes&) = platform::ReadSystemTimes;
  bool (*readProcessTimes)(uint64_t& kernel, uint64_t& user) = platform::ReadProcessTimes;
  uint64_t (*wallClock100ns)() = platform::WallClock100ns;
  int (*processorCount)() = platform::ProcessorCount;
};

// Replaces the sources; call it while no render is running.
void SetSpeedSources(const SpeedSources& sources);

// Zeroes every slot and counter, the 60-frame period, the number of reports written and the previous CPU sample.
void ResetSpeedReport();

}  // namespace brivana
