#include "plugin/host/SmartFaces.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "plugin/host/RenderSeams.h"

namespace brivana {

namespace {

std::atomic<SmartFaceMode> gMode{SmartFaceMode::Tracked};

// Whether the frame at this offset is due for the detector: its index on the frame grid is a multiple of eight.
// Times are 32-bit host values; the arithmetic is done wider.
bool DetectorDue(A_long currentTime, A_long timeStep, int offset) {
  if (timeStep == 0) return true;
  const int64_t time = int64_t(currentTime) + int64_t(offset) * timeStep;
  return (time / std::llabs(int64_t(timeStep))) % kDetectEveryFrames == 0;
}

}  // namespace

void SetSmartFaceMode(SmartFaceMode mode) { gMode.store(mode, std::memory_order_relaxed); }

SmartFrameFaces FindSmartFaces(const SmartFrame& own, const std::vector<SmartFrame>& neighbours, A_long currentTime,
                               A_long timeStep) {
  SmartFrameFaces out;
  out.neighbours.resize(neighbours.size());
  // All frames of the render by their place in time; -1 stands for the rendered frame.
  std::vector<int> order;
  order.push_back(-1);
  for (size_t i = 0; i < neighbours.size(); ++i) order.push_back(static_cast<int>(i));
  auto frameOf = [&](int i) -> const SmartFrame& { return i < 0 ? own : neighbours[size_t(i)]; };
  auto listOf = [&](int i) -> std::vector<Face>& { return i < 0 ? out.own : out.neighbours[size_t(i)]; };
  // By offset, which is the order the host renders the frames in: offset -1 is the frame rendered before this one
  // also when the layer plays backwards (a negative time step), so its faces are the ones face finding still holds.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return frameOf(a).offset < frameOf(b).offset; });

  const bool tracked = gMode.load(std::memory_order_relaxed) == SmartFaceMode::Tracked && timeStep != 0;
  const std::vector<Face>* previous = nullptr;
  for (int i : order) {
    const SmartFrame& f = frameOf(i);
    // The first frame in time has no earlier faces to follow and needs the detector (unless face finding's cache
    // already knows the frame, which a render of the frame before usually leaves behind); each later one follows
    // the faces of the one before it, and face finding brings the detector in when it loses one of them.
    const bool detect = !tracked || !previous || DetectorDue(currentTime, timeStep, f.offset);
    listOf(i) = FindFramesFaces(*f.frame, f.fmt, nullptr, tracked ? previous : nullptr, detect);
    previous = &listOf(i);
  }
  return out;
}

}  // namespace brivana
