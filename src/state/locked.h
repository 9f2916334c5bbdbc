#pragma once
// A value with its own lock: the only way to reach the value is while holding the lock.

#include <mutex>
#include <utility>

namespace orvex {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `fn` with the value while holding the lock; returns what `fn` returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard guard(mutex_);
    return std::forward<F>(fn)(value_);
  }

  T copy() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }
  // Moves the value out and leaves the empty value behind.
  T take() {
    std::lock_guard guard(mutex_);
    T out = std::move(value_);
    value_ = T{};
    return out;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A cell that is set at most once; a later set keeps the first value.
template <class T>
class SetOnce {
 public:
  // The value, or the empty value before it was set.
  T get() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  bool is_set() const {
    std::lock_guard guard(mutex_);
    return set_;
  }
  // Keeps `value` when nothing was set before; returns the value now held.
  T set_if_empty(T value) {
    std::lock_guard guard(mutex_);
    if (!set_) {
      value_ = std::move(value);
      set_ = true;
    }
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  T value_{};
};

}  // namespace orvex
