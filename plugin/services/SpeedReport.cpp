// Speed figures and the periodic report. Slots and counters are atomics that render threads add to freely; the
// report runs under its own mutex and takes each figure with an exchange, so an addition is either in this report
// or in the next one, never lost.
#include "plugin/services/SpeedReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "plugin/services/Log.h"
#include "plugin/services/SpeedSources.h"

namespace brivana {

namespace {

constexpr int kFramesPerReport = 60;
constexpr int kMostReports = 20;

const char* const kSlotLabels[kSpeedSlotCount] = {
    "neighbour frames",
    "their faces",
    "faces",
    "retouch",
    "filter",
    "total",
    "colour in",
    "gpu upload+shrink",
    "small retouch",
    "gpu finish+download",
    "cpu full-res",
    "colour out",
};

struct Sources {
  std::atomic<int64_t (*)()> monotonicMicroseconds{platform::MonotonicMicroseconds};
  std::atomic<bool (*)(platform::SystemTimes&)> readSystemTimes{platform::ReadSystemTimes};
  std::atomic<bool (*)(uint64_t&, uint64_t&)> readProcessTimes{platform::ReadProcessTimes};
  std::atomic<uint64_t (*)()> wallClock100ns{platform::WallClock100ns};
  std::atomic<int (*)()> processorCount{platform::ProcessorCount};
};

Sources& CurrentSources() {
  static Sources sources;
  return sources;
}

struct ReportState {
  std::mutex mutex;
  int frames = 0;           // 0 .. 60 in the current period
  int64_t periodStart = 0;  // monotonic microseconds
  int reportsWritten = 0;
};

ReportState& Report() {
  static ReportState state;
  return state;
}

// The previous CPU sample, all in 100 ns units; wall == 0 means there is none. It has a lock of its own since
// SampleCpuUsage may be called outside the report.
struct CpuSample {
  std::mutex mutex;
  uint64_t idle = 0, kernel = 0, user = 0, process = 0, wall = 0;
};

CpuSample& PreviousSample() {
  static CpuSample sample;
  return sample;
}

// Appends " <label> <ms> ms" for the given slots, with a comma after all but the last, as far as the buffer allows.
void AppendSlots(char* line, size_t size, int first, int last) {
  for (int s = first; s <= last; ++s) {
    const size_t len = std::strlen(line);
    if (len + 1 >= size) break;
    const double ms = static_cast<double>(Speed().slots[s].exchange(0)) / (1000.0 * kFramesPerReport);
    std::snprintf(line + len, size - len, " %s %.1f ms%s", kSlotLabels[s], ms, s == last ? "" : ",");
  }
}

void WriteReport(const char* title, double seconds) {
  SpeedStats& speed = Speed();
  const double framesPerSecond = (kFramesPerReport - 1) / std::max(seconds, 0.000001);
  const double facesPerFrame = static_cast<double>(speed.facesTotal.exchange(0)) / kFramesPerReport;
  const int reused = speed.neighboursReused.exchange(0);
  const int afterWaiting = speed.neighboursAfterWaiting.exchange(0);
  const int fetched = speed.neighboursFetched.exchange(0);
  const int replaced = speed.cacheReplaced.exchange(0);
  const int tracked = speed.facesTracked.exchange(0);

  char line[500];
  std::snprintf(line, sizeof line,
                "speed %s, %.1f faces/frame, %.1f frames/s, neighbours reused %d (after waiting %d) / fetched %d, "
                "replaced %d, faces tracked %d:",
                title ? title : "", facesPerFrame, framesPerSecond, reused, afterWaiting, fetched, replaced, tracked);
  AppendSlots(line, sizeof line, kSlotNeighbourFrames, kSlotTotal);
  WriteLog("%s", line);

  int systemPercent = -1, processPercent = -1;
  SampleCpuUsage(systemPercent, processPercent);
  WriteLog("  CPU %d%% (Premiere/After Effects %d%%), frames rendered at once: up to %d", systemPercent, processPercent,
           static_cast<int>(speed.rendersAtOnce.exchange(0)));

  std::snprintf(line, sizeof line, "  retouch parts:");
  AppendSlots(line, sizeof line, kSlotColourIn, kSlotColourOut);
  WriteLog("%s", line);
}

}  // namespace

const char* SpeedSlotLabel(int slot) { return slot >= 0 && slot < kSpeedSlotCount ? kSlotLabels[slot] : ""; }

SpeedStats& Speed() {
  static SpeedStats stats;
  return stats;
}

void AddToSlot(int slot, int64_t microseconds) {
  if (slot < 0 || slot >= kSpeedSlotCount) return;
  Speed().slots[slot].fetch_add(microseconds);
}

int64_t SpeedClock() { return CurrentSources().monotonicMicroseconds.load()(); }

SpeedTimer::SpeedTimer(int slot) : slot_(slot), start_(SpeedClock()) {}

SpeedTimer::~SpeedTimer() { AddToSlot(slot_, SpeedClock() - start_); }

RenderRunning::RenderRunning() {
  SpeedStats& speed = Speed();
  const int32_t running = speed.rendersRunning.fetch_add(1) + 1;
  int32_t most = speed.rendersAtOnce.load();
  while (most < running && !speed.rendersAtOnce.compare_exchange_weak(most, running)) {
  }
}

RenderRunning::~RenderRunning() { Speed().rendersRunning.fetch_sub(1); }

void SpeedReport(const char* title) {
  ReportState& report = Report();
  std::lock_guard<std::mutex> lock(report.mutex);
  if (report.reportsWritten >= kMostReports) return;
  const int n = report.frames++;
  if (n == 0) {
    report.periodStart = SpeedClock();
    int system = 0, process = 0;
    SampleCpuUsage(system, process);  // a fresh baseline for the period's load figures
  }
  if (report.frames < kFramesPerReport) return;
  const double seconds = static_cast<double>(SpeedClock() - report.periodStart) / 1000000.0;
  WriteReport(title, seconds);
  report.frames = 0;
  ++report.reportsWritten;
}

void SampleCpuUsage(int& systemPercent, int& processPercent) {
  systemPercent = -1;
  processPercent = -1;
  Sources& sources = CurrentSources();
  platform::SystemTimes system;
  uint64_t processKernel = 0, processUser = 0;
  if (!sources.readSystemTimes.load()(system) || !sources.readProcessTimes.load()(processKernel, processUser)) return;
  const uint64_t wall = sources.wallClock100ns.load()();
  const uint64_t process = processKernel + processUser;

  CpuSample& previous = PreviousSample();
  std::lock_guard<std::mutex> lock(previous.mutex);
  if (previous.wall != 0) {
    // Signed differences: a counter that went backwards gives a figure out of range, not a wrapped one.
    const int64_t total = static_cast<int64_t>((system.kernel + system.user) - (previous.kernel + previous.user));
    const int64_t idle = static_cast<int64_t>(system.idle - previous.idle);
    if (total != 0) systemPercent = static_cast<int>((total - idle) * 100 / total);
    if (previous.wall < wall) {
      const int64_t used = static_cast<int64_t>(process - previous.process);
      const int64_t available = static_cast<int64_t>(wall - previous.wall) * sources.processorCount.load()();
      if (available > 0) processPercent = static_cast<int>(used * 100 / available);
    }
  }
  previous.idle = system.idle;
  previous.kernel = system.kernel;
  previous.user = system.user;
  previous.process = process;
  previous.wall = wall;
}

void SetSpeedSources(const SpeedSources& s) {
  Sources& sources = CurrentSources();
  sources.monotonicMicroseconds = s.monotonicMicroseconds;
  sources.readSystemTimes = s.readSystemTimes;
  sources.readProcessTimes = s.readProcessTimes;
  sources.wallClock100ns = s.wallClock100ns;
  sources.processorCount = s.processorCount;
}

void ResetSpeedReport() {
  SpeedStats& speed = Speed();
  for (auto& slot : speed.slots) slot = 0;
  for (auto* counter :
       {&speed.facesTotal, &speed.neighboursReused, &speed.neighboursAfterWaiting, &speed.neighboursFetched,
        &speed.cacheReplaced, &speed.facesTracked, &speed.rendersRunning, &speed.rendersAtOnce})
    *counter = 0;
  {
    ReportState& report = Report();
    std::lock_guard<std::mutex> lock(report.mutex);
    report.frames = 0;
    report.periodStart = 0;
    report.reportsWritten = 0;
  }
  CpuSample& previous = PreviousSample();
  std::lock_guard<std::mutex> lock(previous.mutex);
  previous.idle = previous.kernel = previous.user = previous.process = previous.wall = 0;
}

}  // namespace brivana
