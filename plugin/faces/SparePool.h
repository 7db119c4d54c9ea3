// Large working buffers of face finding (face-finding images, detector blobs, landmark crops) kept for the next
// call instead of going back to the system. Buffers of megabytes come from fresh mapped pages on every allocation
// (mmap here, VirtualAlloc behind HeapAlloc on Windows), and faulting those pages in cost more than the work done
// in them; the buffers are also never cleared, since every user writes each value it reads.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace brivana {

// Spare buffers of one kind, shared by all threads. At most `keep` are held, none of more than `largest` values;
// what accumulates is the peak number in use at once, which is bounded by the threads that face finding runs on.
template <class T>
class SparePool {
 public:
  explicit SparePool(size_t keep, size_t largest = static_cast<size_t>(-1)) : keep_(keep), largest_(largest) {}

  // A buffer of at least n values: the smallest spare that is large enough, else a new one. Its contents are
  // whatever the last user left.
  std::vector<T> Take(size_t n) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      size_t best = spares_.size();
      for (size_t i = 0; i < spares_.size(); ++i)
        if (spares_[i].size() >= n && (best == spares_.size() || spares_[i].size() < spares_[best].size())) best = i;
      if (best < spares_.size()) {
        std::vector<T> buffer = std::move(spares_[best]);
        spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(best));
        return buffer;
      }
    }
    return std::vector<T>(n);
  }

  void Give(std::vector<T>&& buffer) {
    std::vector<T> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> hold(lock_);
    if (spares_.size() < keep_ && buffer.size() <= largest_)
      spares_.push_back(std::move(buffer));
    else
      dropped = std::move(buffer);
  }

  size_t Held() {
    std::lock_guard<std::mutex> hold(lock_);
    return spares_.size();
  }

 private:
  std::mutex lock_;
  std::vector<std::vector<T>> spares_;
  size_t keep_, largest_;
};

// A buffer of at least n values taken from a pool for one scope and given back at its end.
template <class T>
class Spare {
 public:
  Spare(SparePool<T>& pool, size_t n) : pool_(pool), buffer_(pool.Take(n)) {}
  ~Spare() { pool_.Give(std::move(buffer_)); }
  Spare(const Spare&) = delete;
  Spare& operator=(const Spare&) = delete;

  T* data() { return buffer_.data(); }

 private:
  SparePool<T>& pool_;
  std::vector<T> buffer_;
};

}  // namespace brivana
