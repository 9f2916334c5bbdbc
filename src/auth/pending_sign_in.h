#pragma once
// The pending sign-in slot: only the newest browser sign-in waits.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace orvex {

// One attempt's record; attempts are told apart by identity.
struct SignInRecord {
  std::atomic<bool> cancel{false};
};

class PendingSignIn {
 public:
  // Puts a new record in the slot and cancels the one it replaces.
  std::shared_ptr<SignInRecord> start() {
    auto record = std::make_shared<SignInRecord>();
    std::shared_ptr<SignInRecord> earlier;
    {
      std::lock_guard lock(mutex_);
      earlier = std::exchange(current_, record);
    }
    if (earlier) earlier->cancel = true;
    return record;
  }
  // Empties the slot when it still holds this attempt's record.
  void finish(const std::shared_ptr<SignInRecord>& record) {
    std::lock_guard lock(mutex_);
    if (current_ == record) current_.reset();
  }
  // Takes the record out of the slot and cancels it.
  void cancel() {
    std::shared_ptr<SignInRecord> taken;
    {
      std::lock_guard lock(mutex_);
      taken = std::move(current_);
      current_.reset();
    }
    if (taken) taken->cancel = true;
  }
  std::shared_ptr<SignInRecord> current() {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<SignInRecord> current_;
};

}  // namespace orvex
