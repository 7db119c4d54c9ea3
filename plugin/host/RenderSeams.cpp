#include "plugin/host/RenderSeams.h"

#include <atomic>

#include "plugin/host/FindFaces.h"
#include "plugin/host/Process.h"
#include "plugin/host/SmartFaces.h"

namespace brivana {

namespace {

std::atomic<FindFacesFn> gFindFaces{nullptr};
std::atomic<ProcessFn> gProcess{nullptr};

}  // namespace

void SetRenderSeams(const RenderSeams& seams) {
  gFindFaces = seams.findFaces;
  gProcess = seams.process;
  // Lists another finder found are no answer for this one.
  ForgetSmartFaces(ProcessSmartFaceCache());
}

std::vector<Face> FindFramesFaces(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut,
                                  const std::vector<Face>* previousFaces, bool detect) {
  const FindFacesFn f = gFindFaces.load(std::memory_order_relaxed);
  return f ? f(frame, fmt, hashOut, previousFaces, detect) : FindFaces(frame, fmt, hashOut, previousFaces, detect);
}

std::vector<Face> FindFramesFacesByKey(const PF_LayerDef& frame, Fmt fmt, uint64_t key,
                                       const std::vector<Face>* previousFaces, bool detect) {
  const FindFacesFn f = gFindFaces.load(std::memory_order_relaxed);
  return f ? f(frame, fmt, nullptr, previousFaces, detect) : FindFacesByKey(frame, fmt, key, previousFaces, detect);
}

void ProcessFrame(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings, const Options& options,
                  const std::vector<std::vector<Face>>& neighbourLists, const std::vector<float>& weights,
                  const std::vector<Face>* faces, OutputOffset at) {
  const ProcessFn p = gProcess.load(std::memory_order_relaxed);
  if (p) {
    p(src, dst, fmt, settings, options, neighbourLists, weights, faces, at);
  } else {
    Process(src, dst, fmt, settings, options, neighbourLists, weights, faces, at);
  }
}

}  // namespace brivana
