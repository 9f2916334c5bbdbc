#pragma once
// The stored sign-in: one token per community address, in the desktop's secret store where
// that works, else in the private file tokens.json of the config folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret_store.h"
#include "base/error.h"

namespace orvex {

inline constexpr std::string_view kSecretService = "Orvex Launcher";
// The most the store reads of tokens.json, and so the most it writes. The file is read straight
// into its map, so its text is the one limit.
inline constexpr uint64_t kSignInFileLimit = 16ull << 20;

class SignInStore {
 public:
  explicit SignInStore(std::shared_ptr<SecretStore> secrets);

  // Only the first call counts.
  void set_file(const std::filesystem::path& tokens_json);
  std::optional<std::filesystem::path> file() const;

  // Never fails: the secret store first, then the file.
  std::optional<std::string> load(std::string_view address);
  Status save(std::string_view address, std::string_view token);
  // Every failure is ignored.
  void remove(std::string_view address);
  // The file's address -> token map; empty when there is no usable file.
  std::map<std::string, std::string> load_private() const;

 private:
  struct PrivateFile {
    std::map<std::string, std::string> map;
    // A file is there that doesn't read as the store's map: kept aside by the next write.
    bool foreign = false;
  };
  // Empty without a file (or with a folder in its place); an error when the file is there but
  // can't be read now, so that nothing is written over the sign-ins it may hold.
  Result<PrivateFile> read_private() const;
  Status write_private(const std::filesystem::path& path, const std::map<std::string, std::string>& map,
                       bool keep_aside);

  std::shared_ptr<SecretStore> secrets_;
  mutable std::mutex path_mutex_;
  std::optional<std::filesystem::path> file_;
  std::mutex file_lock_;  // held across each read-change-rewrite of the file
};

// The process's store (the desktop's secret store behind it).
SignInStore& sign_in_store();
// Replaces the process's store; for tests, before any use.
void install_sign_in_store(std::shared_ptr<SignInStore> store);

void set_sign_in_file(const std::filesystem::path& tokens_json);
std::optional<std::string> load_sign_in(std::string_view address);
Status save_sign_in(std::string_view address, std::string_view token);
void delete_sign_in(std::string_view address);
std::map<std::string, std::string> load_private_sign_ins();

}  // namespace orvex
