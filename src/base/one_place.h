// A queue of one place between two threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

// A queue of one place. Put and Close never wait, so a producer can never
// be held up by a consumer that has gone.
template <class T>
class OnePlace {
 public:
  // False when the place is taken or the queue is closed.
  bool Put(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || value_) return false;
      value_ = std::move(value);
    }
    ready_.notify_all();
    return true;
  }
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }
  // The value once there; nullopt when the limit passes or the queue is
  // closed empty first.
  std::optional<T> TakeWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, limit, [&] { return value_.has_value() || closed_; });
    return takeLocked();
  }

 private:
  std::optional<T> takeLocked() {
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  std::mutex mu_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

}  // namespace base
