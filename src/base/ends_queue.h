// Indices 0..count-1 handed out from both ends, under a lock: some threads
// take from the front (the largest work, when the items are sorted so),
// others from the back (the smallest), until they meet.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

namespace base {

class EndsQueue {
 public:
  explicit EndsQueue(size_t count) : back_(count) {}
  std::optional<size_t> Take(bool front) {
    std::lock_guard lock(mu_);
    if (front_ >= back_) return std::nullopt;
    return front ? front_++ : --back_;
  }

 private:
  std::mutex mu_;  // guards front_ and back_
  size_t front_ = 0;
  size_t back_;
};

}  // namespace base
