// Which frames' faces a frame of the classic render (Premiere Pro) uses, and where those face lists come from.
//
// With the cache, a frame's faces are tracked from the faces of the frame just before it, except on every eighth
// frame, where the detector starts afresh without earlier faces; the frame is steadied against the one (Normal) or
// two (Strong) frames before it. Every list a frame uses is the one this rule gives for that frame, whoever finds
// it: taken from the cache, waited for while another render finds it, or found here on a frame checked out of the
// host. A frame's faces are thus a function of the clip's pixels, not of how many host threads render it or in
// which order, and the frames a render may have to find besides its own are bounded: at most the seven before it
// back to the start of its run, and for a neighbour at a run's start the eight of the run before.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "plugin/faces/Face.h"
#include "plugin/host/FaceCache.h"

namespace brivana {

// A neighbouring frame that feeds the stabilisation: its offset in frames and its weight.
struct Neighbour {
  int offset;
  float weight;
};

// Frames whose index is a multiple of this start a run of tracking with the detector.
inline constexpr int64_t kTrackingRun = 8;

// How long a render waits for a frame another render is finding the faces of before it finds them itself. It would
// have to find the same faces, so the wait costs nothing; it ends only for a render that is stuck.
inline constexpr int kChainWaitMs = 2000;

// Both sides: the smart paths, and the classic path without the cache.
std::vector<Neighbour> BothSides(int32_t stabilize);

// Past only: the classic path with the cache, where later frames are usually not rendered yet.
std::vector<Neighbour> PastOnly(int32_t stabilize);

// The index of the frame at this time: time / step, rounded down (step above 0).
int64_t FrameIndex(int64_t time, int64_t step);

// Whether the frame with this index tracks the faces of the frame before it (false: it starts a run).
bool TracksPrevious(int64_t frameIndex);

// The frames a classic render uses besides its own, as offsets from it.
struct NeighbourChoice {
  bool cached = false;            // face lists shared through the cache and tracked by the rule above
  std::vector<Neighbour> steady;  // the frames it is steadied against, in the order handed to the compositor
};

// The choice at this Stabilize mode for a frame of a clip (stillImage: time step 0, no neighbours and no cache),
// with the cache or without (no Premiere Pro instance id: both sides, every frame's faces found on that frame
// alone).
NeighbourChoice ChooseNeighbours(int32_t stabilize, bool cacheUse, bool stillImage);

// How a render finds the faces of the frame `offset` frames from its own (0: its own input, others checked out of
// the host): with previous (may be null) as the earlier faces to track and detect as face finding takes them. False
// when the host cannot give the frame; hash receives the content key of the frame's face-finding image.
using FindAtOffset = std::function<bool(int offset, const std::vector<Face>* previous, bool detect,
                                        std::vector<Face>& faces, uint64_t& hash)>;

// The clip around the rendered frame as the classic render sees it.
struct ClassicClip {
  FaceCache* cache = nullptr;
  FrameKey key;                               // the rendered frame's
  int64_t frameIndex = 0;                     // the rendered frame's
  std::function<int64_t(int offset)> timeUs;  // frame time of the frame at an offset, as keys hold it
  FindAtOffset find;
};

// What the compositor gets: the frame's own faces and its neighbours' lists with their weights.
struct FrameFaces {
  std::vector<Face> own;
  std::vector<std::vector<Face>> neighbourLists;
  std::vector<float> weights;
};

// The face lists of the choice. Frames whose faces this render finds are stored in the cache; a neighbour the host
// cannot give is left out. Counts facesTracked, neighboursReused and neighboursAfterWaiting.
FrameFaces GatherFaces(const ClassicClip& clip, const NeighbourChoice& choice);

}  // namespace brivana
