#include "selfupdate/install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <chrono>
#include <deque>
#include <fmt/format.h>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/unique_fd.h"
#include "base/text.h"
#include "logs/log.h"
#include "selfupdate/download.h"
#include "selfupdate/release_check.h"

extern char** environ;

namespace orvex::selfupdate {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

struct Finished {
  int status = 0;  // as waitpid gives it
  std::string err;
};

// Runs the program in argv form with stdin on the null device; both outputs captured.
Result<Finished> run_captured(const std::vector<std::string>& argv) {
  Pipe out, err;
  if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) return fail(errno_error(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(errno_error(rc));
  out.close_end(1);
  err.close_end(1);

  Finished done;
  std::string discard;
  std::vector<char> buf(16 * 1024);
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    pollfd pfds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    if (::poll(pfds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (pfds[i].fd < 0 || pfds[i].revents == 0) continue;
      ssize_t n = ::read(pfds[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (i == 0 ? out : err).close_end(0);
        continue;
      }
      (i == 0 ? discard : done.err).append(buf.data(), static_cast<size_t>(n));
      if (discard.size() > 1 << 20) discard.clear();
    }
  }
  while (::waitpid(pid, &done.status, 0) < 0) {
    if (errno != EINTR) return fail(errno_error(errno));
  }
  return done;
}

// The last line of standard error that isn't blank, or "no details".
std::string last_error_line(std::string_view err) {
  std::string text = utf8_lossy(err);
  std::string_view rest = text;
  std::string last;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    line = trim(line);
    if (!line.empty()) last = std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return last.empty() ? "no details" : last;
}

Error unsafe_own_folder(const fs::path& root) {
  return Error(fmt::format("the update can't wait in {}: it must be your own folder, not a link, and writable only by "
                           "you; fix that and try the update again",
                           utf8_lossy(root.string())));
}

Error unsafe_on_the_way(const fs::path& root, const fs::path& named) {
  return Error(fmt::format("the update can't wait in {}: {} must be yours or root's, and writable only by its owner "
                           "unless it's sticky like /tmp; fix that and try the update again",
                           utf8_lossy(root.string()), utf8_lossy(named.string())));
}

bool owned_by_root_or_player(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// In a sticky folder others may add entries but only an entry's owner may rename it.
bool others_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
bool only_owners_rename(const struct stat& st) { return !others_write(st) || (st.st_mode & S_ISVTX); }

struct CheckedFolder {
  UniqueFd fd;
  fs::path real;  // the same folder with no link on the way
};

// pacman runs as root on the package's path: whoever may rename an entry of a folder on the
// way could hand it another package. Walks from "/" by descriptors, following each link by
// hand, so every folder checked is the one the next step opens, and returns the path pacman
// will resolve to the same folders.
Result<CheckedFolder> open_checked_cache(const fs::path& cache, const fs::path& root) {
  auto look_failed = [](int err, const fs::path& at) {
    return fail(errno_error(err).context(fmt::format("can't look at {}", utf8_lossy(at.string()))));
  };
  std::error_code ec;
  const fs::path absolute = fs::absolute(cache, ec);
  if (ec) return look_failed(ec.value(), cache);
  std::deque<std::string> todo;
  auto push_front = [&](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part.string());
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  auto open_root = [] { return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };

  CheckedFolder at{open_root(), "/"};
  struct stat here{};
  if (at.fd.get() < 0 || ::fstat(at.fd.get(), &here) != 0) return look_failed(errno, "/");
  if (!owned_by_root_or_player(here) || !only_owners_rename(here)) return fail(unsafe_on_the_way(root, "/"));
  push_front(absolute);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    const fs::path next_path = name == ".." ? at.real.parent_path() : at.real / name;
    UniqueFd next(::openat(at.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0) return look_failed(errno, next_path);
    if (S_ISLNK(st.st_mode)) {
      // Only a link's owner may replace it in a sticky folder.
      if (!owned_by_root_or_player(st) && others_write(here)) return fail(unsafe_on_the_way(root, next_path));
      if (++links > 40) return look_failed(ELOOP, next_path);
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
      if (n < 0) return look_failed(errno, next_path);
      target.resize(static_cast<size_t>(n));
      push_front(target);
      if (fs::path(target).is_absolute()) {
        at = {open_root(), "/"};
        if (at.fd.get() < 0 || ::fstat(at.fd.get(), &here) != 0) return look_failed(errno, "/");
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return look_failed(ENOTDIR, next_path);
    if (!owned_by_root_or_player(st) || !only_owners_rename(st)) return fail(unsafe_on_the_way(root, next_path));
    at = {std::move(next), next_path};
    here = st;
  }
  return at;
}

// The launcher's own folder in the cache folder: this user's, not a link, and closed to others.
Result<UniqueFd> open_own_folder(int cache_fd, const fs::path& root) {
  auto opened = open_real_folder(cache_fd, root.filename().c_str());
  if (!opened) {
    if (opened.error() == ELOOP) return fail(unsafe_own_folder(root));
    return fail(errno_error(opened.error()).context(fmt::format("can't create {}", utf8_lossy(root.string()))));
  }
  UniqueFd fd = std::move(*opened);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0)
    return fail(errno_error(errno).context(fmt::format("can't look at {}", utf8_lossy(root.string()))));
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return fail(unsafe_own_folder(root));
  return fd;
}

// The cache folder and its "orvex-launcher" folder, each made 0700 when missing so a loose
// umask can't make them shared; folders above them are made closed to others' writing too,
// since every folder on the way is checked.
Status create_private_folder(const fs::path& cache, const fs::path& root) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(cache, ec);
  if (ec) return fail(errno_error(ec.value()));
  fs::path above = "/";
  for (const auto& part : absolute.parent_path().relative_path()) {
    above /= part;
    if (::mkdir(above.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno_error(errno));
  }
  for (const fs::path& folder : {cache, root})
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_error(errno));
  return {};
}

// "update-" and six random letters or digits, made 0700 inside the open folder.
Result<std::string> make_update_folder(int root_fd) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return fail(errno_error(errno));
    std::string name = "update-";
    for (unsigned char b : random) name += kLetters[b % kLetters.size()];
    if (::mkdirat(root_fd, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return fail(errno_error(errno));
  }
  return fail(errno_error(EEXIST));
}

// A copy of `from` with its permission bits, for file systems without hard links.
Status copy_to_fresh_file(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(errno_error(errno));
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return fail(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  auto out = create_fresh_file(to, 0600);
  if (!out) return fail(std::move(out.error()));
  auto failed = [&](Error e) -> Status {
    std::error_code ec;
    fs::remove(to, ec);
    return fail(std::move(e));
  };
  if (auto copied = copy_all(in.get(), out->get()); !copied) return failed(std::move(copied.error()));
  if (::fchmod(out->get(), st.st_mode & 0777) != 0) return failed(errno_error(errno));
  if (auto closed = out->close(); !closed) return failed(std::move(closed.error()));
  return {};
}

Result<SemVer> install_package(const ApiClient& api, const LauncherFile& file, const ApplyEnv& env) {
  auto cache = cache_folder(env.probe);
  auto root = package_download_root(env.probe);
  if (!cache || !root) return fail("no cache folder to download the update to");
  if (auto made = create_private_folder(*cache, *root); !made)
    return fail(std::move(made.error()).context(fmt::format("can't create {}", utf8_lossy(root->string()))));
  auto checked = open_checked_cache(*cache, *root);
  if (!checked) return fail(std::move(checked.error()));
  auto root_fd = open_own_folder(checked->fd.get(), *root);
  if (!root_fd) return fail(std::move(root_fd.error()));
  // A fresh folder that only this user can enter.
  auto made = make_update_folder(root_fd->get());
  if (!made) return fail(std::move(made.error()).context(fmt::format("can't create {}", utf8_lossy(root->string()))));
  const fs::path folder = checked->real / root->filename() / *made;
  const fs::path package = folder / kPackageName;
  auto remove_all = [&] {
    std::error_code ec;
    fs::remove(package, ec);
    fs::remove(folder, ec);
  };

  auto version = download_update(api, {file, kPackageName, kZstdMagic, package, env.release_key, env.ui});
  if (!version) {
    remove_all();
    return fail(std::move(version.error()));
  }
  auto ran = run_captured({env.probe.paths.pkexec.string(), env.probe.paths.pacman.string(), "-U", "--noconfirm",
                           package.string()});
  remove_all();
  if (!ran) return fail(std::move(ran.error()).context("couldn't start pkexec to install the update"));
  int st = ran->status;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return version;
  if (WIFEXITED(st) && (WEXITSTATUS(st) == 126 || WEXITSTATUS(st) == 127))
    return fail("the update needs your password to install (it wasn't given)");
  return fail(fmt::format("pacman couldn't install the update: {}", last_error_line(ran->err)));
}

Result<SemVer> install_appimage(const ApiClient& api, const LauncherFile& file, const fs::path& own,
                                const ApplyEnv& env) {
  const fs::path update = update_file_for(own);
  auto version = download_update(api, {file, kAppImageName, kElfMagic, update, env.release_key, env.ui});
  if (!version) return version;
  std::error_code ec;
  // Through the file itself: a link put at its name meanwhile is not followed.
  if (auto executable = set_mode_no_follow(AT_FDCWD, update.c_str(), 0755); !executable) {
    fs::remove(update, ec);
    return fail(std::move(executable.error()));
  }
  if (auto swapped = swap_in_appimage(own, update); !swapped) {
    fs::remove(update, ec);
    return fail(std::move(swapped.error()));
  }
  return version;
}

}  // namespace

std::atomic<bool>& install_guard() {
  static std::atomic<bool> guard{false};
  return guard;
}

Status swap_in_appimage(const fs::path& own, const fs::path& update, LinkFunction link) {
  const fs::path old = old_file_for(own);
  const std::string own_text = utf8_lossy(own.string());
  std::error_code ec;
  fs::remove(old, ec);
  // The own file keeps its name until the update takes it in one rename: a launcher cut short
  // anywhere here still finds itself at its path.
  if (link(own.c_str(), old.c_str()) != 0) {
    if (auto copied = copy_to_fresh_file(own, old); !copied)
      return fail(std::move(copied.error()).context(fmt::format("can't replace {}", own_text)));
  }
  if (::rename(update.c_str(), own.c_str()) != 0) {
    Error e = errno_error(errno);
    fs::remove(old, ec);
    return fail(std::move(e).context(fmt::format("can't replace {}", own_text)));
  }
  return {};
}

Result<SemVer> apply_update(const ApiClient& api, const LauncherFile& file, const fs::path& own,
                            const ApplyEnv& env) {
  if (install_guard().exchange(true)) return fail("an update is already running");
  struct Release {
    ~Release() { install_guard().store(false); }
  } release;
  if (equals_ignore_ascii_case(file.name, kPackageName)) return install_package(api, file, env);
  return install_appimage(api, file, own, env);
}

CommandError restart_failed_error(const Error& error) {
  std::string message = fmt::format("updated, but couldn't start the new launcher: {}", error.full_text());
  log_error(message);
  return CommandError{CommandErrorKind::error, std::move(message)};
}

Status spawn_launcher(const fs::path& program) {
  std::vector<std::string> env_text;
  const std::string note = fmt::format("{}=", kHandoverVariable);
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, note.size()) != note) env_text.emplace_back(*e);
  env_text.push_back(fmt::format("{}{}", note, ::getpid()));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data());
  if (rc != 0) return fail(errno_error(rc));
  return {};
}

void await_handover(std::chrono::milliseconds limit) {
  const char* note = std::getenv(std::string(kHandoverVariable).c_str());
  if (!note) return;
  char* end = nullptr;
  long long value = std::strtoll(note, &end, 10);
  ::unsetenv(std::string(kHandoverVariable).c_str());
  if (!end || *end != '\0' || value <= 1 || value > INT32_MAX) return;
  const pid_t pid = static_cast<pid_t>(value);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    ::close(pidfd);
    return;
  }
  // Without pidfds: the old launcher is our parent until it ends.
  while (::getppid() == pid && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::expected<void, CommandError> install_update_blocking(const InstallContext& ctx) {
  if (ctx.sync_running && ctx.sync_running())
    return std::unexpected(command_error(CommandErrorKind::error, "wait for the mod sync to finish first"));
  const InstallProbe probe = ctx.probe();
  const InstallKind kind = install_kind(probe, ctx.release_key);
  if (kind == InstallKind::None)
    return std::unexpected(command_error(CommandErrorKind::error, "this launcher can't update itself"));

  auto address = ctx.community_address();
  if (!address) return std::unexpected(address.error());
  auto http = ctx.http_client();
  if (!http) return std::unexpected(http.error());
  ApiClient api = new_api_client(*http, *address, std::nullopt);

  auto info = get_info(api);
  if (!info) return std::unexpected(to_command_error(std::move(info.error())));
  const LauncherFile* chosen = installable_file(*info, kind == InstallKind::Package ? kPackageName : kAppImageName);
  if (!chosen)
    return std::unexpected(command_error(CommandErrorKind::error, "the community doesn't serve a signed launcher"));

  auto own = own_launcher_path(probe);
  if (!own) return std::unexpected(to_command_error(std::move(own.error())));

  log_info(fmt::format("updating the launcher to {}", chosen->version));
  ApplyEnv env{probe, ctx.release_key, ctx.ui};
  auto applied = apply_update(api, LauncherFile(*chosen), *own, env);
  if (!applied) return std::unexpected(to_command_error(std::move(applied.error())));

  if (auto started = ctx.restart(*own); !started) return std::unexpected(restart_failed_error(started.error()));
  if (ctx.exit) ctx.exit();
  return {};
}

}  // namespace orvex::selfupdate
