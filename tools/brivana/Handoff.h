// Items handed from one thread to another through a small bounded queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace brivana::cli {

// A few items handed from one thread to another: Push waits for room, Pop for an item.
template <typename T>
class Handoff {
 public:
  explicit Handoff(size_t room) : room_(room) {}

  // False once the handoff is closed.
  bool Push(T item) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return closed_ || items_.size() < room_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }
  // False once it is closed and nothing is left.
  bool Pop(T& item) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return true;
  }
  // No more items come; what is there can still be taken.
  void Close() {
    std::lock_guard<std::mutex> held(lock_);
    closed_ = true;
    changed_.notify_all();
  }
  // Closed, and what is there dropped: both sides stop waiting.
  void Abandon() {
    std::lock_guard<std::mutex> held(lock_);
    closed_ = true;
    items_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<T> items_;
  size_t room_;
  bool closed_ = false;
};

}  // namespace brivana::cli
