// The render paths under the emulated host, with face finding and the compositor replaced by recorders: a clip
// whose every frame carries its own index in its first pixel, a face finder that answers one face per frame that
// tells which frame it came from, and a compositor that writes down what it was handed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/FaceFixtures.h"
#include "host/HostFixture.h"
#include "plugin/host/Controls.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/host/RenderSeams.h"

namespace brivana::test {

struct FinderCall {
  int frame = -1;
  int previous = -1;  // the frame the previous faces came from, -1 for none
  bool detect = false;
  bool wantsHash = false;
  Fmt fmt = kFmtArgb8;  // the layout the frame was read in
};

struct ProcessCall {
  int frame = -1;
  bool facesGiven = false;
  int ownFace = -1;             // the frame of the face handed in, -1 when none was given
  std::vector<int> neighbours;  // the frame each neighbour list came from
  std::vector<float> weights;
  int stabilize = -1;
  A_long srcRowbytes = 0, dstRowbytes = 0;
  int srcWidth = 0, srcHeight = 0, dstWidth = 0, dstHeight = 0;
  OutputOffset at;  // where the output lies over the input
};

struct Recorder {
  std::mutex lock;
  std::vector<FinderCall> finds;
  std::vector<ProcessCall> processes;
  bool throwInProcess = false;
  int throwInFindAt = -1;  // face finding of this frame throws
};

inline Recorder& TheRecorder() {
  static Recorder r;
  return r;
}

inline Fmt FmtOf(hostemu::Layout layout) {
  switch (layout) {
    case hostemu::Layout::Argb8:
      return kFmtArgb8;
    case hostemu::Layout::Argb16:
      return kFmtArgb16;
    case hostemu::Layout::Argb32f:
      return kFmtArgb32f;
    case hostemu::Layout::Bgra8:
      return kFmtBgra8;
    default:
      return kFmtBgra32f;
  }
}

// The frame index written into the first pixel: red + 256 green (8-bit scale).
inline int FrameOfPixels(const PF_LayerDef& frame, Fmt fmt) {
  float r, g, b;
  ReadRgb(frame.data, fmt, r, g, b);
  return static_cast<int>(r * 255 + 0.5f) + 256 * static_cast<int>(g * 255 + 0.5f);
}

inline int FrameOfFaces(const std::vector<Face>& faces) {
  return faces.empty() ? -1 : static_cast<int>(faces[0].box.cx) - 1000;
}

inline std::vector<Face> FacesOfFrame(int frame) { return {DrawnFace(1000.0f + frame, 40, 30)}; }

inline std::vector<Face> RecordingFinder(const PF_LayerDef& frame, Fmt fmt, uint64_t* hashOut,
                                         const std::vector<Face>* previous, bool detect) {
  const int index = FrameOfPixels(frame, fmt);
  {
    std::lock_guard<std::mutex> held(TheRecorder().lock);
    TheRecorder().finds.push_back({index, previous ? FrameOfFaces(*previous) : -1, detect, hashOut != nullptr, fmt});
    if (index == TheRecorder().throwInFindAt) throw std::bad_alloc();
  }
  if (hashOut) *hashOut = 5000 + static_cast<uint64_t>(index);
  return FacesOfFrame(index);
}

inline void RecordingProcess(const PF_LayerDef& src, PF_LayerDef& dst, Fmt fmt, const Settings&, const Options& options,
                             const std::vector<std::vector<Face>>& neighbourLists, const std::vector<float>& weights,
                             const std::vector<Face>* faces, OutputOffset at) {
  ProcessCall call;
  call.frame = FrameOfPixels(src, fmt);
  call.facesGiven = faces != nullptr;
  call.ownFace = faces ? FrameOfFaces(*faces) : -1;
  for (const auto& l : neighbourLists) call.neighbours.push_back(FrameOfFaces(l));
  call.weights = weights;
  call.stabilize = options.stabilize;
  call.srcRowbytes = src.rowbytes;
  call.dstRowbytes = dst.rowbytes;
  call.srcWidth = src.width;
  call.srcHeight = src.height;
  call.dstWidth = dst.width;
  call.dstHeight = dst.height;
  call.at = at;
  {
    std::lock_guard<std::mutex> held(TheRecorder().lock);
    TheRecorder().processes.push_back(call);
    if (TheRecorder().throwInProcess) throw std::bad_alloc();
  }
  // The output carries the frame it was made from.
  WritePixel(dst.data, fmt, static_cast<float>(call.frame % 256) / 255, static_cast<float>(call.frame / 256) / 255, 0);
}

// Installs the recorders for the life of a test and empties them.
struct RecordingSeams {
  RecordingSeams() {
    std::lock_guard<std::mutex> held(TheRecorder().lock);
    TheRecorder().finds.clear();
    TheRecorder().processes.clear();
    TheRecorder().throwInProcess = false;
    TheRecorder().throwInFindAt = -1;
    SetRenderSeams({RecordingFinder, RecordingProcess});
  }
  ~RecordingSeams() { SetRenderSeams({}); }
};

// A clip of `frames` frames (0 .. frames-1) whose first pixels tell the frame's index.
inline hostemu::Clip IndexedClip(hostemu::Layout layout, int width, int height, int frames) {
  hostemu::Clip clip;
  clip.layout = layout;
  clip.width = width;
  clip.height = height;
  auto cache = std::make_shared<std::map<int64_t, std::shared_ptr<hostemu::World>>>();
  auto lock = std::make_shared<std::mutex>();
  const Fmt fmt = FmtOf(layout);
  clip.frame = [=](int64_t i) -> std::shared_ptr<hostemu::World> {
    if (i < 0 || i >= frames) return nullptr;
    std::lock_guard<std::mutex> held(*lock);
    auto& w = (*cache)[i];
    if (!w) {
      w = hostemu::NewWorld(layout, width, height, 8);
      // A 12 x 12 block, so that previews at 1/2, 1/3 and 1/4 resolution keep the index in their first pixel.
      for (int y = 0; y < std::min(height, 12); ++y)
        for (int x = 0; x < std::min(width, 12); ++x)
          WritePixel(hostemu::PixelAt(*w, x, y), fmt, static_cast<float>(i % 256) / 255,
                     static_cast<float>(i / 256) / 255, 0);
    }
    return w;
  };
  return clip;
}

// A set-up host (global setup and params setup done) for the linked effect.
inline std::unique_ptr<hostemu::Host> StartedHost(hostemu::App app, hostemu::Layout layout, int stabilize,
                                                  int frames = 100, int width = 80, int height = 64) {
  auto host = std::make_unique<hostemu::Host>(LinkedModule(), app);
  host->GlobalSetup();
  host->ParamsSetup();
  host->state().clip = IndexedClip(layout, width, height, frames);
  host->Param(kParamStabilize).def.u.pd.value = stabilize + 1;
  return host;
}

}  // namespace brivana::test
