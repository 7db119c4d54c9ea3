#include "plugin/host/NeighbourFaces.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "plugin/services/SpeedReport.h"

namespace brivana {

namespace {

// The face lists one render has in hand, by offset (nullopt: the host could not give the frame), and the frames it
// has claimed in the cache and not yet stored; those are released if the render gives up (an exception passing).
class Chain {
 public:
  explicit Chain(const ClassicClip& clip) : clip_(clip) {}
  ~Chain() {
    for (const auto& [offset, key] : claimed_) ReleaseInFlight(*clip_.cache, key);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // The faces of the frame at offset by the tracking rule; null when the host cannot give the frame. found tells
  // whether the list came from this render's own face finding rather than from the cache.
  const std::vector<Face>* At(int offset, bool* found = nullptr) {
    if (known_.count(offset) == 0) Fill(offset);
    if (found) *found = foundHere_.count(offset) > 0;
    const std::optional<std::vector<Face>>& faces = known_.at(offset);
    return faces ? &*faces : nullptr;
  }

 private:
  FrameKey KeyAt(int offset) const {
    FrameKey k = clip_.key;
    k.timeUs = clip_.timeUs(offset);
    return k;
  }

  // Walks back from offset to a frame whose faces are at hand or that starts a run, claiming every frame on the way,
  // then finds the claimed frames' faces from the earliest on. Claims are taken latest first, and a render waits
  // only for frames earlier than every frame it holds, so two renders never wait for each other.
  void Fill(int offset) {
    std::vector<int> todo;
    for (int o = offset;; --o) {
      if (known_.count(o)) break;
      // A clip has no frames before its time 0; the host is not asked for them.
      if (clip_.frameIndex + o < 0) {
        known_[o] = std::nullopt;
        break;
      }
      const FrameKey key = KeyAt(o);
      std::vector<Face> held;
      if (TakeOrClaimFaces(*clip_.cache, key, kChainWaitMs, held)) {
        known_[o] = std::move(held);
        break;
      }
      claimed_[o] = key;
      todo.push_back(o);
      if (!TracksPrevious(clip_.frameIndex + o)) break;
    }
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      const int o = *it;
      // A frame whose predecessor the host cannot give starts afresh, as a run's first frame does.
      const std::vector<Face>* previous = nullptr;
      if (TracksPrevious(clip_.frameIndex + o)) {
        const std::optional<std::vector<Face>>& before = known_.at(o - 1);
        if (before) previous = &*before;
      }
      std::vector<Face> faces;
      uint64_t hash = 0;
      const FrameKey key = claimed_.at(o);
      if (clip_.find(o, previous, previous == nullptr, faces, hash)) {
        if (previous) Speed().facesTracked.fetch_add(1);
        StoreFaces(*clip_.cache, key, faces, hash);
        known_[o] = std::move(faces);
        foundHere_.insert(o);
      } else {
        ReleaseInFlight(*clip_.cache, key);
        known_[o] = std::nullopt;
      }
      claimed_.erase(o);
    }
  }

  const ClassicClip& clip_;
  std::map<int, std::optional<std::vector<Face>>> known_;
  std::set<int> foundHere_;
  std::map<int, FrameKey> claimed_;
};

}  // namespace

std::vector<Neighbour> BothSides(int32_t stabilize) {
  if (stabilize == 1) return {{-1, 1.0f}, {+1, 1.0f}};
  if (stabilize == 2) return {{-2, 1.0f}, {-1, 2.0f}, {+1, 2.0f}, {+2, 1.0f}};
  return {};
}

std::vector<Neighbour> PastOnly(int32_t stabilize) {
  if (stabilize == 1) return {{-1, 1.0f}};
  if (stabilize == 2) return {{-2, 1.0f}, {-1, 2.0f}};
  return {};
}

int64_t FrameIndex(int64_t time, int64_t step) {
  const int64_t q = time / step;
  return q * step > time ? q - 1 : q;
}

bool TracksPrevious(int64_t frameIndex) {
  const int64_t r = frameIndex % kTrackingRun;
  return r != 0;
}

NeighbourChoice ChooseNeighbours(int32_t stabilize, bool cacheUse, bool stillImage) {
  NeighbourChoice choice;
  if (stillImage) return choice;
  choice.cached = cacheUse;
  choice.steady = cacheUse ? PastOnly(stabilize) : BothSides(stabilize);
  return choice;
}

FrameFaces GatherFaces(const ClassicClip& clip, const NeighbourChoice& choice) {
  FrameFaces out;
  if (!choice.cached) {
    // Without the cache every frame's faces are found on that frame alone, so they need no other frame either.
    uint64_t hash = 0;
    clip.find(0, nullptr, true, out.own, hash);
    for (const Neighbour& nb : choice.steady) {
      std::vector<Face> faces;
      if (!clip.find(nb.offset, nullptr, true, faces, hash)) continue;
      out.neighbourLists.push_back(std::move(faces));
      out.weights.push_back(nb.weight);
    }
    return out;
  }
  Chain chain(clip);
  if (const std::vector<Face>* own = chain.At(0)) out.own = *own;
  for (const Neighbour& nb : choice.steady) {
    bool found = false;
    const std::vector<Face>* faces = chain.At(nb.offset, &found);
    if (!faces) continue;
    if (!found) Speed().neighboursReused.fetch_add(1);
    out.neighbourLists.push_back(*faces);
    out.weights.push_back(nb.weight);
  }
  return out;
}

}  // namespace brivana
