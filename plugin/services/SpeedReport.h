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

// The label a slot has in the report ("neighbour frames", ...); empty for a number that is not a slot.
const char* SpeedSlotLabel(int slot);

// Process-wide figures. Any thread adds to them at any time without a lock.
struct SpeedStats {
  std::atomic<int64_t> slots[kSpeedSlotCount] = {};  // summed microseconds per slot
  std::atomic<int32_t> facesTotal{0};
  std::atomic<int32_t> neighboursReused{0};
  std::atomic<int32_t> neighboursAfterWaiting{0};
  std::atomic<int32_t> neighboursFetched{0};
  std::atomic<int32_t> cacheReplaced{0};
  std::atomic<int32_t> facesTracked{0};
  std::atomic<int32_t> rendersRunning{0};  // classic renders running now
  std::atomic<int32_t> rendersAtOnce{0};   // most rendersRunning reached since the last report
};

SpeedStats& Speed();

// Adds microseconds to a slot; a number that is not a slot is ignored.
void AddToSlot(int slot, int64_t microseconds);

// Monotonic microseconds, the clock the slots are timed with.
int64_t SpeedClock();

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

// One classic render in progress: counts it in rendersRunning for its lifetime (also when left by an exception)
// and raises rendersAtOnce to the number running.
class RenderRunning {
 public:
  RenderRunning();
  ~RenderRunning();
  RenderRunning(const RenderRunning&) = delete;
  RenderRunning& operator=(const RenderRunning&) = delete;
};

// Counts one classic-render frame; every 60th call writes a three-line summary to the log (at most 20 per
// process) and starts the figures afresh. The title is the frame's status line.
void SpeedReport(const char* title);

// Load of the whole machine and of this process since the previous call, in percent; both -1 on the first call
// and whenever the system's figures cannot be read.
void SampleCpuUsage(int& systemPercent, int& processPercent);

}  // namespace brivana
