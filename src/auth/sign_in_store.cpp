#include "auth/sign_in_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"

namespace orvex {
namespace {

// The sign-in file and its kept copies hold tokens.
constexpr unsigned kPrivateMode = 0600;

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

Result<SignInStore::PrivateFile> SignInStore::read_private() const {
  PrivateFile out;
  auto path = file();
  if (!path) return out;
  // Nothing, a folder, a pipe or a broken link holds no sign-in: there is nothing to lose.
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  auto text = read_file(*path, kSignInFileLimit);
  if (!text) {
    if (!is_file_too_large(text.error())) return fail(std::move(text.error()));
    out.foreign = true;
    return out;
  }
  auto map = json::parse_streamed<std::map<std::string, std::string>>(*text);
  if (!map) {
    out.foreign = true;
    return out;
  }
  out.map = std::move(*map);
  return out;
}

std::map<std::string, std::string> SignInStore::load_private() const {
  auto read = read_private();
  return read ? std::move(read->map) : std::map<std::string, std::string>{};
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
  auto current = read_private();
  if (stored) {
    // The secret store has it now: the file no longer needs to. A file that can't be read now
    // is left for a later save to clean.
    if (!current || current->map.erase(std::string(address)) == 0) return {};
    if (current->map.empty()) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
      return {};
    }
    return write_private(*path, current->map, false);
  }
  // Writing without the other sign-ins would lose them.
  if (!current) return fail(std::move(current.error()).context("reading the sign-in file"));
  auto& map = current->map;
  auto it = map.find(std::string(address));
  if (!current->foreign && it != map.end() && it->second == token) return {};
  map.insert_or_assign(std::string(address), std::string(token));
  return write_private(*path, map, current->foreign);
}

void SignInStore::remove(std::string_view address) {
  (void)secrets_->remove(kSecretService, address);
  auto path = file();
  if (!path) return;
  std::lock_guard lock(file_lock_);
  auto current = read_private();
  if (!current || current->map.erase(std::string(address)) == 0) return;
  if (current->map.empty()) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return;
  }
  (void)write_private(*path, current->map, false);
}

Status SignInStore::write_private(const std::filesystem::path& path, const std::map<std::string, std::string>& map,
                                  bool keep_aside) {
  auto text = json::to_json(map);
  if (!text) return fail(std::move(text.error()));
  // The launcher would not read it back and would lose every sign-in in it.
  if (text->size() > kSignInFileLimit)
    return fail(fmt::format("the sign-in file would be larger than the {} MiB the launcher reads back, so the "
                            "sign-in wasn't kept",
                            kSignInFileLimit >> 20));
  if (path.has_parent_path()) {
    if (auto r = create_dirs(path.parent_path()); !r) return r;
  }
  auto temp = temp_path_for(path, "json.tmp");
  // A leftover temporary file could carry a wider mode or be a planted link: start afresh.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(errno_error(errno));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
  if (fd < 0) return fail(errno_error(errno));
  Status result = write_all(fd, *text);
  if (result && ::fsync(fd) != 0) result = fail(errno_error(errno));
  // A file the store can't read is moved aside whole rather than written over.
  if (result && keep_aside) {
    if (auto kept = keep_unreadable_aside(path, kPrivateMode); !kept)
      result = fail(std::move(kept.error()).context("saving the sign-in"));
  }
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
