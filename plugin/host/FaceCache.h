// The process-wide cache of face lists by frame, for the classic render: frames rendered on other host threads leave
// their faces here for the frames that follow, and a render may wait a little for a neighbour another thread is
// still working on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "plugin/faces/Face.h"

namespace brivana {

// One frame of one effect instance. Ordered by instance, size, then time, so the frames of one clip at one size lie
// together in time order.
struct FrameKey {
  int32_t instanceId = 0;
  int64_t timeUs = 0;
  int32_t width = 0;
  int32_t height = 0;
};

bool operator==(const FrameKey& a, const FrameKey& b);
bool operator!=(const FrameKey& a, const FrameKey& b);
bool operator<(const FrameKey& a, const FrameKey& b);

struct FrameKeyHash {
  size_t operator()(const FrameKey& k) const;
};

struct CacheEntry {
  std::vector<Face> faces;
  uint64_t contentHash = 0;
  int64_t storedAtUs = 0;  // the cache clock at the last store
  // How long the entry stays usable: a second, or longer when the clip's frames come slowly (four times the time
  // from storing the clip's previous frame to storing this one), at most kFaceCacheFreshMaxUs.
  int64_t freshUs = 0;
};

inline constexpr size_t kFaceCacheEntries = 240;
inline constexpr int64_t kFaceCacheFreshUs = 1000000;
inline constexpr int64_t kFaceCacheFreshPaces = 4;
inline constexpr int64_t kFaceCacheFreshMaxUs = 30000000;

// Everything under one mutex. `now` is the monotonic clock in microseconds the cache stamps and times its waits
// with; tests hand in a clock they can move.
struct FaceCache {
  std::mutex lock;
  std::condition_variable frameStored;  // signalled whenever a frame leaves the in-flight set
  std::unordered_set<FrameKey, FrameKeyHash> inFlight;
  std::map<FrameKey, CacheEntry> entries;
  std::deque<FrameKey> arrivals;  // first-store order, for eviction
  int64_t (*now)() = nullptr;     // null: the platform's monotonic clock
};

// The one cache of the process, created on first use and never freed.
FaceCache& ProcessFaceCache();

// Some render is finding this frame's faces now.
void MarkInFlight(FaceCache& cache, const FrameKey& key);
// Stores the frame's faces (a copy), ends its in-flight state and wakes every waiter. A store with a content hash
// other than the one held raises cacheReplaced. Keeps at most 240 entries, dropping the first stored.
void StoreFaces(FaceCache& cache, const FrameKey& key, const std::vector<Face>& faces, uint64_t contentHash);
// Appends to out the newest usable entries of earlier frames of the same instance and size within windowUs before
// the key's time, newest first, at most maxLists; returns how many. With waitMs above 0 it first waits (at most that
// long) while such a frame is in flight. timesOut (may be null) receives each list's frame time.
int FetchRecentFaces(FaceCache& cache, const FrameKey& key, int64_t windowUs, int maxLists, int waitMs,
                     std::vector<std::vector<Face>>& out, std::vector<int64_t>* timesOut = nullptr);
// The usable lists of the frames at these offsets (in frames of frameUs, negative: earlier) before the key, as
// FetchRecentFaces finds them within reach of the farthest offset; a list of a frame at no offset asked for (a
// frame time off the clip's frame grid) is left out. Appends the lists to out, newest first, and to which the index
// of each one's offset; returns how many.
int FetchRecentNeighbours(FaceCache& cache, const FrameKey& key, int64_t frameUs, const std::vector<int>& offsets,
                          int waitMs, std::vector<std::vector<Face>>& out, std::vector<size_t>& which);
// Whether the exact frame is held and usable, waiting up to waitMs while it is in flight; on a hit its faces are
// copied to out.
bool FindCachedFaces(FaceCache& cache, const FrameKey& key, int waitMs, std::vector<Face>& out);

// The frame's faces when they are held and usable, waiting up to waitMs while another render finds them: true, with
// the faces copied to out. Otherwise the frame is marked in flight for the caller, who then finds its faces and
// stores them, or releases the frame: false.
bool TakeOrClaimFaces(FaceCache& cache, const FrameKey& key, int waitMs, std::vector<Face>& out);

// Ends the frame's in-flight state without storing anything and wakes every waiter: for a render that gives up
// (an exception passing), so that no later render waits for faces that are not coming.
void ReleaseInFlight(FaceCache& cache, const FrameKey& key);

// The same on the process-wide cache.
void MarkInFlight(const FrameKey& key);
void ReleaseInFlight(const FrameKey& key);
void StoreFaces(const FrameKey& key, const std::vector<Face>& faces, uint64_t contentHash);
int FetchRecentFaces(const FrameKey& key, int64_t windowUs, int maxLists, int waitMs,
                     std::vector<std::vector<Face>>& out);
int FetchRecentNeighbours(const FrameKey& key, int64_t frameUs, const std::vector<int>& offsets, int waitMs,
                          std::vector<std::vector<Face>>& out, std::vector<size_t>& which);
bool FindCachedFaces(const FrameKey& key, int waitMs, std::vector<Face>& out);

}  // namespace brivana
