// The two calls of the render paths that do the heavy work: face finding on a host frame and the compositor. The
// real functions by default; tests put their own in to see what the paths hand over, without models.
#pragma once

#include <cstdint>
#include <vector>

#include "AE_Effect.h"
#include "plugin/faces/Face.h"
#include "plugin/host/Options.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/host/Process.h"
#include "plugin/retouch/Settings.h"

namespace brivana {

using FindFacesFn = std::vector<Face> (*)(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut,
                                          const std::vector<Face>* previousFaces, bool detect);
using ProcessFn = void (*)(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings,
                           const Options& options, const std::vector<std::vector<Face>>& neighbourLists,
                           const std::vector<float>& weights, const std::vector<Face>* faces, OutputOffset at);

struct RenderSeams {
  FindFacesFn findFaces = nullptr;  // null: FindFaces
  ProcessFn process = nullptr;      // null: Process
};

// Replaces the calls and forgets the smart path's cached faces; do it while no frame renders. A default RenderSeams
// puts the real functions back.
void SetRenderSeams(const RenderSeams& seams);

// What the render paths and the compositor call.
std::vector<Face> FindFramesFaces(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut,
                                  const std::vector<Face>* previousFaces, bool detect);
// The same for a caller that already holds the frame's FaceFindingKey (a finder put in by a test gets no key).
std::vector<Face> FindFramesFacesByKey(const PF_LayerDef& frame, Fmt fmt, uint64_t key,
                                       const std::vector<Face>* previousFaces, bool detect);
void ProcessFrame(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings& settings, const Options& options,
                  const std::vector<std::vector<Face>>& neighbourLists, const std::vector<float>& weights,
                  const std::vector<Face>* faces, OutputOffset at = {});

}  // namespace brivana
