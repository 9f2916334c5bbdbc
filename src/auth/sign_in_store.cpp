#include "auth/sign_in_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"

namespace orvex {
namespace {

std::shared_ptr<SignInStore>& process_store() {
  static std::shared_ptr<SignInStore> store = std::make_shared<SignInStore>(desktop_secret_store());
  return store;
}

std::mutex& process_store_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

SignInStore::SignInStore(std::shared_ptr<SecretStore> secrets) : secrets_(std::move(secrets)) {}

void SignInStore::set_file(const std::filesystem::path& tokens_json) {
  std::lock_guard lock(path_mutex_);
  if (!file_) file_ = tokens_json;
}

std::optional<std::filesystem::path> SignInStore::file() const {
  std::lock_guard lock(path_mutex_);
  return file_;
}

std::map<std::string, std::string> SignInStore::load_private() const {
  auto path = file();
  if (!path) return {};
  auto text = read_file(*path);
  if (!text) return {};
  auto map = json::parse_as<std::map<std::string, std::string>>(*text);
  if (!map) return {};
  return std::move(*map);
}

std::optional<std::string> SignInStore::load(std::string_view address) {
  if (auto secret = secrets_->find(kSecretService, address)) return std::move(*secret);
  auto map = load_private();
  auto it = map.find(std::string(address));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

Status SignInStore::save(std::string_view address, std::string_view token) {
  auto stored = secrets_->store(kSecretService, address, token);
  if (!stored) {
    std::string line = "no keyring (" + stored.error().full_text() +
                       "); keeping the sign-in in a private file\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  auto path = file();
  if (!path) return fail("nowhere to keep the sign-in");
  std::lock_guard lock(file_lock_);
  auto map = load_private();
  auto before = map;
  if (stored) {
    // The secret store has it now: the file no longer needs to.
    map.erase(std::string(address));
    if (map == before) return {};
    if (map.empty()) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
      return {};
    }
    return write_private(*path, map);
  }
  map[std::string(address)] = std::string(token);
  if (map == before) return {};
  return write_private(*path, map);
}

void SignInStore::remove(std::string_view address) {
  (void)secrets_->remove(kSecretService, address);
  auto path = file();
  if (!path) return;
  std::lock_guard lock(file_lock_);
  auto map = load_private();
  if (map.erase(std::string(address)) == 0) return;
  if (map.empty()) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return;
  }
  (void)write_private(*path, map);
}

Status SignInStore::write_private(const std::filesystem::path& path,
                                  const std::map<std::string, std::string>& map) {
  if (path.has_parent_path()) {
    if (auto r = create_dirs(path.parent_path()); !r) return r;
  }
  auto text = json::to_json(map);
  if (!text) return fail(std::move(text.error()));
  auto temp = temp_path_for(path, "json.tmp");
  // A leftover temporary file could carry a wider mode or be a planted link: start afresh.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(errno_error(errno));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_error(errno));
  Status result = write_all(fd, *text);
  if (result && ::fsync(fd) != 0) result = fail(errno_error(errno));
  if (result && ::rename(temp.c_str(), path.c_str()) != 0)
    result = fail(errno_error(errno).context("saving the sign-in"));
  ::close(fd);
  return result;
}

SignInStore& sign_in_store() {
  std::lock_guard lock(process_store_mutex());
  return *process_store();
}

void install_sign_in_store(std::shared_ptr<SignInStore> store) {
  std::lock_guard lock(process_store_mutex());
  process_store() = std::move(store);
}

namespace {
std::shared_ptr<SignInStore> current() {
  std::lock_guard lock(process_store_mutex());
  return process_store();
}
}  // namespace

void set_sign_in_file(const std::filesystem::path& tokens_json) { current()->set_file(tokens_json); }
std::optional<std::string> load_sign_in(std::string_view address) { return current()->load(address); }
Status save_sign_in(std::string_view address, std::string_view token) {
  return current()->save(address, token);
}
void delete_sign_in(std::string_view address) { current()->remove(address); }
std::map<std::string, std::string> load_private_sign_ins() { return current()->load_private(); }

}  // namespace orvex
