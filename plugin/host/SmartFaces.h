// The faces of the frames one After Effects smart render reads: the rendered frame and its neighbours. After Effects
// names no effect instance, so nothing here is keyed by one: the frames of one render are searched in time order,
// each tracked from the faces of the frame before it, and a frame searched before (by this render or any other)
// comes back from face finding's content-keyed cache. Faces therefore only ever travel between frames of the same
// layer's render, or between frames of identical content.
#pragma once

#include <cstdint>
#include <vector>

#include "AE_Effect.h"
#include "plugin/faces/Face.h"
#include "plugin/host/PixelFormat.h"

namespace brivana {

// The detector runs at least on every frame whose index on the clip's frame grid is a multiple of this, as in the
// classic path, so faces that enter the shot are picked up while others are being tracked.
inline constexpr int64_t kDetectEveryFrames = 8;

// A frame of the render: its pixels, their layout and its distance in frames from the rendered frame.
struct SmartFrame {
  const PF_LayerDef* frame = nullptr;
  Fmt fmt = kFmtArgb8;
  int offset = 0;
};

struct SmartFrameFaces {
  std::vector<Face> own;                      // the rendered frame's faces
  std::vector<std::vector<Face>> neighbours;  // one list per neighbour, in the order given
};

// The faces of the rendered frame and of its neighbours (at distinct non-zero offsets). currentTime and timeStep are
// the render's: they place each frame on the clip's frame grid for the detector's cadence. With a time step of 0
// (a still image) every frame is searched with the detector.
SmartFrameFaces FindSmartFaces(const SmartFrame& own, const std::vector<SmartFrame>& neighbours, A_long currentTime,
                               A_long timeStep);

// How the smart render finds faces: tracked from frame to frame (the default), or every frame on its own with the
// detector, as before tracking; the benchmark and the tests measure the one against the other. Set it while no
// frame renders.
enum class SmartFaceMode { Tracked, EveryFrame };
void SetSmartFaceMode(SmartFaceMode mode);

}  // namespace brivana
