#pragma once
// The process's stored sign-in for a test: secrets in memory and the tokens file in the test's
// folder; an empty store again when the test ends, so the next one starts signed out.

#include <filesystem>
#include <memory>
#include <utility>

#include "auth/fake_secret_store.h"
#include "auth/sign_in_store.h"

namespace orvex::testing {

// Installs a store over `secrets` that keeps its tokens file at `dir`/tokens.json.
inline void install_memory_sign_in(const std::filesystem::path& dir,
                                   std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>()) {
  auto store = std::make_shared<SignInStore>(std::move(secrets));
  store->set_file(dir / "tokens.json");
  install_sign_in_store(std::move(store));
}

inline void forget_memory_sign_in() {
  install_sign_in_store(std::make_shared<SignInStore>(std::make_shared<MemorySecretStore>()));
}

}  // namespace orvex::testing
