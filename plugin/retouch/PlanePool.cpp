#include "plugin/retouch/PlanePool.h"

#include <algorithm>
#include <mutex>

#include "plugin/services/Parallel.h"

namespace brivana {

namespace {

// Most the process keeps in spare planes: the smoothing step of one face at the largest size the retouch works at
// (about a million pixels) holds some twenty planes at once, so this serves two such faces rendering at once;
// beyond that, planes go back to the system as usual.
constexpr size_t kSpareBytes = static_cast<size_t>(256) << 20;

// One store for every thread rather than one per thread: the destructors of thread-local objects run at thread
// exit, and in a module built with mingw-w64 they may run after the thread's storage is gone, which would bring
// the host down whenever one of its render threads ends.
struct SparePlanes {
  std::mutex lock;
  std::vector<std::vector<float>> planes;
  size_t bytes = 0;
};

SparePlanes& Spares() {
  static SparePlanes spare;
  return spare;
}

// Adds q to the store, dropping the planes given back longest ago while over the bound: the latest ones are what
// the next face needs. The dropped planes are freed by the caller after the lock is let go (returning pages is
// slow).
void Keep(SparePlanes& spare, std::vector<float>& q, std::vector<std::vector<float>>& dropped) {
  const size_t bytes = q.capacity() * sizeof(float);
  const std::lock_guard<std::mutex> hold(spare.lock);
  while (spare.bytes + bytes > kSpareBytes) {
    spare.bytes -= spare.planes.front().capacity() * sizeof(float);
    dropped.push_back(std::move(spare.planes.front()));
    spare.planes.erase(spare.planes.begin());
  }
  spare.planes.push_back(std::move(q));
  spare.bytes += bytes;
}

}  // namespace

std::vector<float> takePlane(size_t n) {
  SparePlanes& spare = Spares();
  {
    std::lock_guard<std::mutex> hold(spare.lock);
    size_t best = spare.planes.size();
    // The smallest spare plane that fits, but none more than twice the size: a full-size plane spent on a
    // quarter-size request would leave the next full-size request without one.
    for (size_t i = 0; i < spare.planes.size(); ++i) {
      const size_t c = spare.planes[i].capacity();
      if (c >= n && c / 2 <= n && (best == spare.planes.size() || c < spare.planes[best].capacity())) best = i;
    }
    if (best < spare.planes.size()) {
      std::vector<float> p = std::move(spare.planes[best]);
      spare.planes.erase(spare.planes.begin() + static_cast<std::ptrdiff_t>(best));  // the rest keep their order of age
      spare.bytes -= p.capacity() * sizeof(float);
      p.resize(n);
      return p;
    }
  }
  // A face that grows from frame to frame (a zoom) asks for a little more each time; an eighth to spare lets the
  // next frames reuse this plane instead of faulting in a fresh one.
  std::vector<float> p;
  p.reserve(n + n / 8);
  p.resize(n);
  return p;
}

std::vector<float> takeZeroPlane(size_t n) {
  std::vector<float> p = takePlane(n);
  constexpr size_t kBlock = 16384;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  float* d = p.data();
  ParallelRows(static_cast<int>(blocks), [=](int b) {
    const size_t begin = static_cast<size_t>(b) * kBlock;
    std::fill(d + begin, d + std::min(n, begin + kBlock), 0.0f);
  });
  return p;
}

void givePlane(std::vector<float>& p) noexcept {
  std::vector<float> q;
  q.swap(p);
  const size_t bytes = q.capacity() * sizeof(float);
  if (bytes == 0 || bytes > kSpareBytes) return;  // q is freed
  std::vector<std::vector<float>> dropped;
  try {
    Keep(Spares(), q, dropped);
  } catch (...) {
    // Out of memory for the store's own list, or a lock that failed: the plane is simply freed.
  }
}

void freeSparePlanes() {
  std::vector<std::vector<float>> dropped;
  SparePlanes& spare = Spares();
  std::lock_guard<std::mutex> hold(spare.lock);
  dropped.swap(spare.planes);
  spare.bytes = 0;
}

}  // namespace brivana
