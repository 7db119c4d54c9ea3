// The faces of the frames one After Effects smart render uses: its own frame and the neighbours it is steadied
// against. They follow the classic path's rule: a frame's faces are tracked from the faces of the frame just before
// it, and every eighth frame starts afresh with the detector, so a frame rendered cold walks back to the start of
// its run. After Effects names no effect instance and renders frames on several threads at once, so the lists are
// kept in a process-wide cache keyed by what the frames hold: the frame's content, the content of the frame its
// faces were tracked from (none for a run's start) and how far that frame's pixels lie from its own. A frame's faces
// are thus the same whatever the Stabilize mode, the render order or the number of render threads, and faces only
// ever pass between frames of identical pictures, never between two layers that show different ones.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "AE_Effect.h"
#include "plugin/faces/Face.h"
#include "plugin/host/NeighbourFaces.h"
#include "plugin/host/PixelFormat.h"

namespace brivana {

// A frame of the layer as the render holds it: its pixels, their layout and where they lie in the layer (frames
// of one layer may lie at other places and have other sizes over time, as under an animated drop shadow).
struct SmartFrame {
  const PF_LayerDef* pixels = nullptr;
  Fmt fmt = kFmtArgb8;
  int originX = 0, originY = 0;
};

// What a cached list is the answer for.
struct SmartKey {
  uint64_t content = 0;    // the frame's face-finding image key
  uint64_t previous = 0;   // the same of the frame tracked from; 0 when the frame starts afresh
  int32_t dx = 0, dy = 0;  // where that frame's pixels lie from this one's, in frame pixels
};
bool operator==(const SmartKey& a, const SmartKey& b);
struct SmartKeyHash {
  size_t operator()(const SmartKey& k) const;
};

inline constexpr size_t kSmartFaceEntries = 256;

// Face lists in the pixels of their own frame, oldest first in `arrivals`.
struct SmartFaceCache {
  std::mutex lock;
  std::unordered_map<SmartKey, std::vector<Face>, SmartKeyHash> lists;
  std::deque<SmartKey> arrivals;
};

// The one cache of the process, created on first use and never freed.
SmartFaceCache& ProcessSmartFaceCache();
// Empties it: for a caller that changes how faces are found (the tests' stand-in finders).
void ForgetSmartFaces(SmartFaceCache& cache);
// Empties it and face finding's content-keyed cache: for a caller that measures face finding or compares ways of
// finding faces on the same frames, where a second run would only look its faces up.
void ForgetAllFoundFaces();

// The frames a smart render of the frame with this index may need besides its own, as offsets from it, earliest
// first: back to the start of the run of its earliest neighbour (its own when it has none), and up to its latest.
// Frames before the clip's first are left out. A still image needs none.
std::vector<int> SmartOffsets(int64_t frameIndex, const std::vector<Neighbour>& steady, bool stillImage);

// The clip around the rendered frame as one smart render sees it.
struct SmartClip {
  SmartFaceCache* cache = nullptr;
  int64_t frameIndex = 0;  // the rendered frame's
  bool stillImage = false;
  SmartFrame own;
  // The frame at a non-zero offset (one of SmartOffsets), taken from the host when first asked for; false when the
  // host cannot give it or it cannot be read.
  std::function<bool(int offset, SmartFrame& frame)> fetch;
};

// The own faces and the lists of the neighbours in `steady` the host gives, all in the rendered frame's pixels.
// Counts facesTracked and neighboursReused.
FrameFaces GatherSmartFaces(const SmartClip& clip, const std::vector<Neighbour>& steady);

// Faces of a frame whose pixels lie at `from` in the layer, moved into the pixels of a frame at `to`: frame points
// by the difference, face-finding points (mesh, box) also by the two frames' face-finding scales.
void MoveFaces(std::vector<Face>& faces, const SmartFrame& from, const SmartFrame& to);

}  // namespace brivana
