// The spare planes the retouch draws its temporaries from: one store for the whole process, shared by every thread.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace brivana {

// A plane of n values whose contents are unspecified (the caller overwrites all of them), taken from the planes
// given back by any thread when one is large enough; no other thread holds it meanwhile. A fresh plane costs a
// page fault for every 4 KB the first time it is written (the allocator hands large blocks back to the system when
// they are freed), which costs more than a blur of it.
std::vector<float> takePlane(size_t n);

// As takePlane, with every value 0. A spare plane is cleared through the worker pool; a fresh one comes zeroed.
std::vector<float> takeZeroPlane(size_t n);

// Keeps p's storage for a later takePlane, up to a bound on what the process keeps; p is left empty. Never throws:
// a plane the store cannot take is freed.
void givePlane(std::vector<float>& p) noexcept;

// Returns every spare plane to the system.
void freeSparePlanes();

// A plane that goes back to the spare planes when it goes out of scope, on every path out of the function that
// took it (exceptions included). It is the vector it holds, so the primitives take it as they take any plane;
// it moves but does not copy, so that two owners never give the same storage back.
class PooledPlane : public std::vector<float> {
 public:
  PooledPlane() = default;
  // Takes care of v's storage: it goes to the spare planes with this plane.
  explicit PooledPlane(std::vector<float>&& v) noexcept : std::vector<float>(std::move(v)) {}
  PooledPlane(PooledPlane&& other) noexcept : std::vector<float>(std::move(other)) { other.clear(); }
  PooledPlane& operator=(PooledPlane&& other) noexcept {
    if (this != &other) {
      givePlane(*this);
      swap(other);
    }
    return *this;
  }
  PooledPlane(const PooledPlane&) = delete;
  PooledPlane& operator=(const PooledPlane&) = delete;
  ~PooledPlane() { givePlane(*this); }

  // n values, unspecified (takePlane) or 0 (takeZeroPlane).
  static PooledPlane Take(size_t n) { return PooledPlane(takePlane(n)); }
  static PooledPlane Zeroed(size_t n) { return PooledPlane(takeZeroPlane(n)); }

  // The storage leaves the spare planes' care: for a result handed to a caller who keeps it.
  std::vector<float> Release() noexcept {
    std::vector<float> out;
    out.swap(*this);
    return out;
  }
};

}  // namespace brivana
