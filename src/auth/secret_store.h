#pragma once
// The desktop's secret store, one secret per (service, user), behind an interface so the
// stored sign-in can be exercised with stores that work, fail or hold nothing.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, or an error (also when the store holds no item for the pair).
  virtual Result<std::string> find(std::string_view service, std::string_view user) = 0;
  // Stores the secret, replacing an earlier one.
  virtual Status store(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // Deletes the secret; a missing item is an error.
  virtual Status remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service of the session bus, through libsecret.
std::shared_ptr<SecretStore> desktop_secret_store();

}  // namespace orvex
