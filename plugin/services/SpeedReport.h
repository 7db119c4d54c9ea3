// Stage timings and cache counters shared by all render threads, and the periodic report written to the log.
#pragma once

#include <atomic>
#include <cstdint>

namespace brivana {

enum SpeedSlot : int {
  kSlotNeighbourFrames = 0,
  kSlotTheirFaces,
  kSlotFaces,
  kSlotRetouch,
  kSlotFilter,
  kSlotTotal,
  kSlotColourIn,
  kSlotGpuUploadShrink,
  kSlotSmallRetouch,
  kSlotGpuFinishDownload,
  kSlotCpuFullRes,
  kSlotColourOut,
  kSpeedSlotCount
};

// Adds the elapsed microseconds of its lifetime to one slot, also when left by an exception.
class SpeedTimer {
 public:
  explicit SpeedTimer(int slot);
  ~SpeedTimer();
  SpeedTimer(const SpeedTimer&) = delete;
  SpeedTimer& operator=(const SpeedTimer&) = delete;

 private:
  int slot_;
  int64_t start_;
};

}  // namespace brivana
