// Values handed from other threads (the search worker, the notice poll, the background worker)
// to the window's thread: pushed on any thread, taken all at once on the window's thread when
// the message posted with them arrives.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace tunehaul {

template <class T>
class HandOver {
 public:
  void Push(T value) {
    std::lock_guard guard(lock_);
    values_.push_back(std::move(value));
  }
  // Everything pushed so far, in order; the hand-over is empty afterwards.
  std::vector<T> TakeAll() {
    std::vector<T> values;
    std::lock_guard guard(lock_);
    values.swap(values_);
    return values;
  }

 private:
  std::mutex lock_;
  std::vector<T> values_;  // guarded by lock_
};

}  // namespace tunehaul
