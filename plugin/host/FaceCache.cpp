#include "plugin/host/FaceCache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <tuple>

#include "plugin/platform/Platform.h"
#include "plugin/services/SpeedReport.h"

namespace brivana {

namespace {

// Waits on the condition variable last at most this long before the clock is read again, so a wait also ends on
// time when the cache runs on a clock other than the one the condition variable measures.
constexpr int64_t kWaitSliceUs = 20000;

int64_t Now(const FaceCache& cache) { return cache.now ? cache.now() : platform::MonotonicMicroseconds(); }

bool Fresh(const FaceCache& cache, const CacheEntry& entry) {
  return Now(cache) - entry.storedAtUs <= std::max(kFaceCacheFreshUs, entry.freshUs);
}

bool SameClip(const FrameKey& a, const FrameKey& b) {
  return a.instanceId == b.instanceId && a.width == b.width && a.height == b.height;
}

// Waits until woken, the end of a slice or the deadline; false when the deadline has already passed.
bool WaitBefore(FaceCache& cache, std::unique_lock<std::mutex>& held, int64_t deadline) {
  const int64_t left = deadline - Now(cache);
  if (left <= 0) return false;
  cache.frameStored.wait_for(held, std::chrono::microseconds(std::min(left, kWaitSliceUs)));
  return true;
}

bool EarlierFrameInFlight(const FaceCache& cache, const FrameKey& key, int64_t windowUs) {
  for (const FrameKey& k : cache.inFlight) {
    if (SameClip(k, key) && k.timeUs >= key.timeUs - windowUs && k.timeUs < key.timeUs) return true;
  }
  return false;
}

}  // namespace

bool operator==(const FrameKey& a, const FrameKey& b) {
  return a.instanceId == b.instanceId && a.timeUs == b.timeUs && a.width == b.width && a.height == b.height;
}

bool operator!=(const FrameKey& a, const FrameKey& b) { return !(a == b); }

bool operator<(const FrameKey& a, const FrameKey& b) {
  return std::tie(a.instanceId, a.width, a.height, a.timeUs) < std::tie(b.instanceId, b.width, b.height, b.timeUs);
}

size_t FrameKeyHash::operator()(const FrameKey& k) const {
  uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(k.instanceId));
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(k.timeUs);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.width);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.height);
  return static_cast<size_t>(h ^ (h >> 29));
}

FaceCache& ProcessFaceCache() {
  static FaceCache* cache = new FaceCache();  // never freed: render threads may outlive static destruction
  return *cache;
}

void MarkInFlight(FaceCache& cache, const FrameKey& key) {
  std::lock_guard<std::mutex> held(cache.lock);
  cache.inFlight.insert(key);
}

void StoreFaces(FaceCache& cache, const FrameKey& key, const std::vector<Face>& faces, uint64_t contentHash) {
  std::lock_guard<std::mutex> held(cache.lock);
  cache.inFlight.erase(key);
  cache.frameStored.notify_all();
  const int64_t now = Now(cache);
  // A render that takes longer than a second per frame still hands its faces on to the frames that follow: an
  // entry stays usable for a few times the clip's pace, the time since its previous frame was stored.
  int64_t freshUs = kFaceCacheFreshUs;
  auto it = cache.entries.lower_bound(key);
  if (it != cache.entries.begin()) {
    auto previous = std::prev(it);
    if (SameClip(previous->first, key) && previous->second.storedAtUs < now)
      freshUs =
          std::min(kFaceCacheFreshMaxUs, std::max(freshUs, kFaceCacheFreshPaces * (now - previous->second.storedAtUs)));
  }
  if (it != cache.entries.end() && it->first == key) {
    if (it->second.contentHash != contentHash) Speed().cacheReplaced.fetch_add(1);
    it->second.faces = faces;
    it->second.contentHash = contentHash;
    it->second.storedAtUs = now;
    it->second.freshUs = freshUs;
  } else {
    cache.arrivals.push_back(key);
    cache.entries.emplace_hint(it, key, CacheEntry{faces, contentHash, now, freshUs});
  }
  while (cache.arrivals.size() > kFaceCacheEntries) {
    cache.entries.erase(cache.arrivals.front());
    cache.arrivals.pop_front();
  }
}

int FetchRecentFaces(FaceCache& cache, const FrameKey& key, int64_t windowUs, int maxLists, int waitMs,
                     std::vector<std::vector<Face>>& out, std::vector<int64_t>* timesOut) {
  std::unique_lock<std::mutex> held(cache.lock);
  if (waitMs > 0 && EarlierFrameInFlight(cache, key, windowUs)) {
    Speed().neighboursAfterWaiting.fetch_add(1);
    const int64_t deadline = Now(cache) + static_cast<int64_t>(waitMs) * 1000;
    while (EarlierFrameInFlight(cache, key, windowUs) && WaitBefore(cache, held, deadline)) {
    }
  }
  int taken = 0;
  auto it = cache.entries.lower_bound(key);
  while (taken < maxLists && it != cache.entries.begin()) {
    --it;
    const FrameKey& k = it->first;
    if (!SameClip(k, key) || k.timeUs < key.timeUs - windowUs) break;
    if (!Fresh(cache, it->second)) continue;
    out.push_back(it->second.faces);
    if (timesOut) timesOut->push_back(k.timeUs);
    ++taken;
  }
  return taken;
}

int FetchRecentNeighbours(FaceCache& cache, const FrameKey& key, int64_t frameUs, const std::vector<int>& offsets,
                          int waitMs, std::vector<std::vector<Face>>& out, std::vector<size_t>& which) {
  int reach = 0;
  for (int offset : offsets) reach = std::max(reach, -offset);
  if (frameUs <= 0 || reach == 0) return 0;
  std::vector<std::vector<Face>> lists;
  std::vector<int64_t> times;
  // Half a frame beyond the farthest: frame times are rounded to whole microseconds.
  FetchRecentFaces(cache, key, reach * frameUs + frameUs / 2, static_cast<int>(offsets.size()), waitMs, lists, &times);
  int taken = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    const int64_t before = key.timeUs - times[i];
    const int64_t frames = (before + frameUs / 2) / frameUs;
    if (std::llabs(before - frames * frameUs) > frameUs / 4) continue;  // not on the clip's frame grid
    for (size_t o = 0; o < offsets.size(); ++o) {
      if (offsets[o] != -frames) continue;
      out.push_back(std::move(lists[i]));
      which.push_back(o);
      ++taken;
      break;
    }
  }
  return taken;
}

bool FindCachedFaces(FaceCache& cache, const FrameKey& key, int waitMs, std::vector<Face>& out) {
  std::unique_lock<std::mutex> held(cache.lock);
  if (!cache.entries.count(key) && cache.inFlight.count(key)) Speed().neighboursAfterWaiting.fetch_add(1);
  const int64_t deadline = Now(cache) + static_cast<int64_t>(waitMs) * 1000;
  for (;;) {
    auto it = cache.entries.find(key);
    if (it != cache.entries.end()) {
      if (!Fresh(cache, it->second)) return false;
      out = it->second.faces;
      return true;
    }
    if (!cache.inFlight.count(key)) return false;
    if (!WaitBefore(cache, held, deadline)) {
      // The deadline has passed: one more look, then a miss without further waiting.
      it = cache.entries.find(key);
      if (it == cache.entries.end() || !Fresh(cache, it->second)) return false;
      out = it->second.faces;
      return true;
    }
  }
}

bool TakeOrClaimFaces(FaceCache& cache, const FrameKey& key, int waitMs, std::vector<Face>& out) {
  std::unique_lock<std::mutex> held(cache.lock);
  int64_t deadline = -1;
  bool late = false;
  for (;;) {
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && Fresh(cache, it->second)) {
      out = it->second.faces;
      return true;
    }
    // A render that does not store in time is not waited for any longer: the caller finds the same faces itself.
    if (!cache.inFlight.count(key) || late) break;
    if (deadline < 0) {
      Speed().neighboursAfterWaiting.fetch_add(1);
      deadline = Now(cache) + static_cast<int64_t>(waitMs) * 1000;
    }
    late = !WaitBefore(cache, held, deadline);
  }
  cache.inFlight.insert(key);
  return false;
}

void MarkInFlight(const FrameKey& key) { MarkInFlight(ProcessFaceCache(), key); }

void ReleaseInFlight(FaceCache& cache, const FrameKey& key) {
  std::lock_guard<std::mutex> held(cache.lock);
  if (cache.inFlight.erase(key) > 0) cache.frameStored.notify_all();
}

void ReleaseInFlight(const FrameKey& key) { ReleaseInFlight(ProcessFaceCache(), key); }

void StoreFaces(const FrameKey& key, const std::vector<Face>& faces, uint64_t contentHash) {
  StoreFaces(ProcessFaceCache(), key, faces, contentHash);
}

int FetchRecentFaces(const FrameKey& key, int64_t windowUs, int maxLists, int waitMs,
                     std::vector<std::vector<Face>>& out) {
  return FetchRecentFaces(ProcessFaceCache(), key, windowUs, maxLists, waitMs, out);
}

int FetchRecentNeighbours(const FrameKey& key, int64_t frameUs, const std::vector<int>& offsets, int waitMs,
                          std::vector<std::vector<Face>>& out, std::vector<size_t>& which) {
  return FetchRecentNeighbours(ProcessFaceCache(), key, frameUs, offsets, waitMs, out, which);
}

bool FindCachedFaces(const FrameKey& key, int waitMs, std::vector<Face>& out) {
  return FindCachedFaces(ProcessFaceCache(), key, waitMs, out);
}

}  // namespace brivana
