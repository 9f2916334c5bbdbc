#pragma once
// In-memory stand-ins for the desktop's secret store: one that works, one that is missing,
// and one that can be switched between the two.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "auth/secret_store.h"

namespace orvex::testing {

class MemorySecretStore : public SecretStore {
 public:
  Result<std::string> find(std::string_view service, std::string_view user) override {
    std::lock_guard lock(m_);
    if (!working_) return fail("the secret service is not running");
    auto it = items_.find({std::string(service), std::string(user)});
    if (it == items_.end()) return fail("no item");
    return it->second;
  }
  Status store(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(m_);
    if (!working_) return fail("the secret service is not running");
    items_[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
  }
  Status remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(m_);
    if (!working_) return fail("the secret service is not running");
    if (items_.erase({std::string(service), std::string(user)}) == 0) return fail("no item");
    return {};
  }

  void set_working(bool working) {
    std::lock_guard lock(m_);
    working_ = working;
  }
  std::map<std::pair<std::string, std::string>, std::string> items() {
    std::lock_guard lock(m_);
    return items_;
  }

 private:
  std::mutex m_;
  bool working_ = true;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// A desktop without a secret service.
class MissingSecretStore : public MemorySecretStore {
 public:
  MissingSecretStore() { set_working(false); }
};

}  // namespace orvex::testing
