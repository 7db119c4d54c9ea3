#include "plugin/host/SmartFaces.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "plugin/faces/FaceFinding.h"
#include "plugin/host/FindFaces.h"
#include "plugin/host/RenderSeams.h"
#include "plugin/services/SpeedReport.h"

namespace brivana {

bool operator==(const SmartKey& a, const SmartKey& b) {
  return a.content == b.content && a.previous == b.previous && a.dx == b.dx && a.dy == b.dy;
}

size_t SmartKeyHash::operator()(const SmartKey& k) const {
  uint64_t h = k.content * 0x9e3779b97f4a7c15ull;
  h ^= k.previous + 0x632be59bd9b4e019ull + (h << 6) + (h >> 2);
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(k.dx)) << 32 | static_cast<uint32_t>(k.dy)) + (h << 6) + (h >> 2);
  return static_cast<size_t>(h);
}

SmartFaceCache& ProcessSmartFaceCache() {
  static SmartFaceCache* cache = new SmartFaceCache;  // lives as long as the process
  return *cache;
}

void ForgetSmartFaces(SmartFaceCache& cache) {
  std::lock_guard<std::mutex> held(cache.lock);
  cache.lists.clear();
  cache.arrivals.clear();
}

void ForgetAllFoundFaces() {
  FaceListCache& lists = ProcessFaceListCache();
  {
    std::lock_guard<std::mutex> held(lists.lock);
    lists.lists.clear();
    lists.ages.clear();
  }
  ForgetSmartFaces(ProcessSmartFaceCache());
}

namespace {

bool LookUpFaces(SmartFaceCache& cache, const SmartKey& key, std::vector<Face>& out) {
  std::lock_guard<std::mutex> held(cache.lock);
  auto hit = cache.lists.find(key);
  if (hit == cache.lists.end()) return false;
  out = hit->second;
  return true;
}

// Two renders that found the same frame at once found the same faces: the first stored stays.
void StoreFaces(SmartFaceCache& cache, const SmartKey& key, const std::vector<Face>& faces) {
  std::lock_guard<std::mutex> held(cache.lock);
  if (!cache.lists.emplace(key, faces).second) return;
  cache.arrivals.push_back(key);
  if (cache.arrivals.size() > kSmartFaceEntries) {
    cache.lists.erase(cache.arrivals.front());
    cache.arrivals.pop_front();
  }
}

// The frames of one render by offset: pixels fetched and content keys worked out once, faces found or taken once.
class SmartChain {
 public:
  explicit SmartChain(const SmartClip& clip) : clip_(clip) {}

  const SmartFrame* FrameAt(int offset) {
    auto it = frames_.find(offset);
    if (it == frames_.end()) {
      std::optional<Held> held;
      if (offset == 0) {
        held = Held{clip_.own, 0};
      } else if (clip_.frameIndex + offset >= 0 && clip_.fetch) {
        SmartFrame f;
        if (clip_.fetch(offset, f) && f.pixels && f.pixels->data) held = Held{f, 0};
      }
      if (held) held->content = FaceFindingKey(*held->frame.pixels, held->frame.fmt);
      it = frames_.emplace(offset, held).first;
    }
    return it->second ? &it->second->frame : nullptr;
  }

  // The faces of the frame at offset in its own pixels; null when the host cannot give the frame. reused tells
  // whether they came from the cache.
  const std::vector<Face>* FacesAt(int offset, bool* reused = nullptr) {
    if (!faces_.count(offset)) Fill(offset);
    if (reused) *reused = reused_.count(offset) > 0;
    const std::optional<std::vector<Face>>& f = faces_.at(offset);
    return f ? &*f : nullptr;
  }

 private:
  struct Held {
    SmartFrame frame;
    uint64_t content = 0;
  };

  // Whether the frame at offset is tracked from the one before it: not at a run's start, not in a still image,
  // and only when the host gives that frame.
  bool Tracks(int offset) {
    if (clip_.stillImage || !TracksPrevious(clip_.frameIndex + offset)) return false;
    return FrameAt(offset - 1) != nullptr;
  }

  SmartKey KeyOf(int offset, bool tracks) {
    SmartKey key;
    key.content = frames_.at(offset)->content;
    if (tracks) {
      const Held& before = *frames_.at(offset - 1);
      const SmartFrame& now = frames_.at(offset)->frame;
      key.previous = before.content;
      key.dx = before.frame.originX - now.originX;
      key.dy = before.frame.originY - now.originY;
    }
    return key;
  }

  // Walks back from offset to a frame whose faces are at hand or that starts afresh, then finds the faces of the
  // frames on the way from the earliest on, each tracked from the one before it.
  void Fill(int offset) {
    struct Todo {
      int offset;
      SmartKey key;
      bool tracks;
    };
    std::vector<Todo> todo;
    for (int o = offset;; --o) {
      if (faces_.count(o)) break;
      if (!FrameAt(o)) {
        faces_[o] = std::nullopt;
        break;
      }
      const bool tracks = Tracks(o);
      const SmartKey key = KeyOf(o, tracks);
      std::vector<Face> held;
      if (LookUpFaces(*clip_.cache, key, held)) {
        faces_[o] = std::move(held);
        reused_.insert(o);
        break;
      }
      todo.push_back({o, key, tracks});
      if (!tracks) break;
    }
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      const SmartFrame& frame = *FrameAt(it->offset);
      std::optional<std::vector<Face>> previous;
      if (it->tracks) {
        previous = *faces_.at(it->offset - 1);
        MoveFaces(*previous, *FrameAt(it->offset - 1), frame);
        Speed().facesTracked.fetch_add(1);
      }
      // The frame's content key is at hand already: face finding need not work it out again.
      std::vector<Face> faces = FindFramesFacesByKey(*frame.pixels, frame.fmt, frames_.at(it->offset)->content,
                                                     previous ? &*previous : nullptr, !previous);
      StoreFaces(*clip_.cache, it->key, faces);
      faces_[it->offset] = std::move(faces);
    }
  }

  const SmartClip& clip_;
  std::map<int, std::optional<Held>> frames_;
  std::map<int, std::optional<std::vector<Face>>> faces_;
  std::set<int> reused_;
};

}  // namespace

std::vector<int> SmartOffsets(int64_t frameIndex, const std::vector<Neighbour>& steady, bool stillImage) {
  std::vector<int> out;
  if (stillImage) return out;
  int earliest = 0, latest = 0;
  for (const Neighbour& n : steady) earliest = std::min(earliest, n.offset), latest = std::max(latest, n.offset);
  // Back to the frame that starts the earliest one's run: its index rounded down to the run length.
  int64_t start = frameIndex + earliest;
  start -= ((start % kTrackingRun) + kTrackingRun) % kTrackingRun;
  for (int64_t i = std::max<int64_t>(0, start); i <= frameIndex + latest; ++i)
    if (i != frameIndex) out.push_back(static_cast<int>(i - frameIndex));
  return out;
}

void MoveFaces(std::vector<Face>& faces, const SmartFrame& from, const SmartFrame& to) {
  const float dx = static_cast<float>(from.originX - to.originX), dy = static_cast<float>(from.originY - to.originY);
  const float sFrom = FaceFindingScale(from.pixels->width), sTo = FaceFindingScale(to.pixels->width);
  if (dx == 0 && dy == 0 && sFrom == sTo) return;
  for (Face& f : faces) {
    for (std::vector<Pt>* set : {&f.jaw, &f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.outerLips, &f.innerLips,
                                 &f.nose, &f.leftIris, &f.rightIris})
      for (Pt& p : *set) p = {p.x + dx, p.y + dy};
    for (Pt& p : f.mesh) p = {(p.x / sFrom + dx) * sTo, (p.y / sFrom + dy) * sTo};
    f.box.cx = (f.box.cx / sFrom + dx) * sTo;
    f.box.cy = (f.box.cy / sFrom + dy) * sTo;
    f.box.size = f.box.size / sFrom * sTo;
  }
}

FrameFaces GatherSmartFaces(const SmartClip& clip, const std::vector<Neighbour>& steady) {
  FrameFaces out;
  SmartChain chain(clip);
  if (const std::vector<Face>* own = chain.FacesAt(0)) out.own = *own;
  if (clip.stillImage) return out;
  for (const Neighbour& nb : steady) {
    bool reused = false;
    const std::vector<Face>* faces = chain.FacesAt(nb.offset, &reused);
    if (!faces) continue;
    if (reused) Speed().neighboursReused.fetch_add(1);
    std::vector<Face> moved = *faces;
    MoveFaces(moved, *chain.FrameAt(nb.offset), clip.own);
    out.neighbourLists.push_back(std::move(moved));
    out.weights.push_back(nb.weight);
  }
  return out;
}

}  // namespace brivana
