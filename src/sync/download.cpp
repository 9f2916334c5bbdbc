#include "sync/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include "base/files.h"
#include "base/unique_fd.h"
#include "sync/folder_walk.h"
#include "sync/local_cache.h"
#include "sync/paths.h"

namespace orvex {

namespace {

constexpr size_t kReadBuffer = 256 * 1024;
constexpr int kMaxRetries = 3;

// Never through a symbolic link: the partial file is ours, and writing through a link
// could reach outside the mods folder.
Result<std::unique_ptr<UniqueFd>> open_partial(int dir, const std::string& name, int extra_flags = 0) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0666);
  if (fd < 0) return fail(errno_error(errno));
  return std::make_unique<UniqueFd>(fd);
}

// Writes every byte; a write that accepts nothing is an error rather than a loop.
Status write_fully(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (w == 0) return fail("writing the partial file: no bytes were accepted");
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

enum class Pass { complete, paused };

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& target) {
  return std::filesystem::path(target.native() + ".part");
}

Result<CachedFile> download_mod_file(const ApiClient& api, int64_t mod_id, const ManifestFile& file,
                                     const std::filesystem::path& folder, const WorkerFlags& flags,
                                     const ByteCallback& on_bytes, const DownloadOptions& options) {
  auto sleep = [&](std::chrono::milliseconds d) {
    if (options.sleep) return options.sleep(d);
    // In short steps, so a stop during a retry's pause ends the file at once.
    using Steady = std::chrono::steady_clock;
    const auto until = Steady::now() + d;
    for (auto now = Steady::now(); now < until && !flags.stop.load(); now = Steady::now())
      std::this_thread::sleep_for(std::min<Steady::duration>(until - now, std::chrono::milliseconds(25)));
  };
  auto report = [&](int64_t delta) {
    if (on_bytes) on_bytes(delta);
  };
  const uint64_t size = file.size;
  auto target = join_server_path(folder, file.path);
  if (!target) return fail(std::move(target.error()));
  const std::filesystem::path part_path = partial_path(*target);

  // Every step below names the file inside this folder, so no link on the way is followed.
  ModFolderWalk walk(folder, true);
  auto reached = walk.parent_of(file.path);
  if (!reached) {
    if (reached.error() == ELOOP) return fail(unsafe_path_error(file.path));
    return fail(errno_error(reached.error()));
  }
  const int dir = *reached;
  const std::string name(ModFolderWalk::file_name(file.path));
  const std::string part = name + ".part";

  uint64_t offset = 0;
  if (struct stat st {}; ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A link or folder under the partial file's name is not ours to write through or hash.
    if (!S_ISREG(st.st_mode)) return fail(part_path.string() + " is in the way: it is not a regular file");
    if (static_cast<uint64_t>(st.st_size) > size) {
      if (::unlinkat(dir, part.c_str(), 0) != 0) return fail(errno_error(errno));
    } else {
      offset = static_cast<uint64_t>(st.st_size);
    }
  }
  report(static_cast<int64_t>(offset));

  auto buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  // Ends a blocked request or read as soon as the worker is told to stop or pause.
  auto abort = [&flags] { return flags.stop.load() || flags.pause.load(); };

  // One request from the current offset; the error fails the attempt.
  auto attempt = [&]() -> Result<Pass> {
    auto reply = get_mod_file(api, mod_id, file.path, offset, abort);
    if (!reply) {
      if (reply.error().is_cancelled() && !flags.stop.load()) return Pass::paused;
      return fail(std::move(reply.error()));
    }
    if (reply->status() == 416) {
      ::unlinkat(dir, part.c_str(), 0);
      report(-static_cast<int64_t>(offset));
      offset = 0;
      return fail("restarting " + file.path);
    }
    auto checked = check_response(std::move(*reply), file.path);
    if (!checked) return fail(std::move(checked.error()));
    auto out = open_partial(dir, part);
    if (!out) return fail(std::move(out.error()));
    int fd = (*out)->get();
    if (checked->status() == 206) {
      if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno_error(errno));
    } else if (offset > 0) {
      // A partial file of no bytes is already what a whole reply starts from.
      if (::ftruncate(fd, 0) != 0) return fail(errno_error(errno));
      report(-static_cast<int64_t>(offset));
      offset = 0;
    }
    bool paused = false;
    while (offset < size) {
      if (flags.pause.load()) {
        paused = true;
        break;
      }
      if (flags.stop.load()) return fail(Error::cancelled());
      auto n = checked->read({buffer.get(), kReadBuffer});
      if (!n) {
        if (n.error().is_cancelled()) {
          if (flags.stop.load()) return fail(Error::cancelled());
          paused = true;
          break;
        }
        return fail(std::move(n.error()));
      }
      if (*n == 0) break;
      uint64_t keep = std::min<uint64_t>(*n, size - offset);
      if (auto w = write_fully(fd, buffer.get(), static_cast<size_t>(keep)); !w) return fail(std::move(w.error()));
      report(static_cast<int64_t>(keep));
      offset += keep;
    }
    // The reply is dropped on return, which closes the connection before any pause or retry.
    auto closed = (*out)->close();
    if (offset >= size || paused || flags.pause.load()) {
      if (!closed) return fail(std::move(closed.error()));
      return paused ? Pass::paused : Pass::complete;
    }
    return fail("the connection closed early while downloading " + file.path);
  };

  int failures = 0;
  while (offset < size) {
    while (flags.pause.load()) {
      if (flags.stop.load()) return fail(Error::cancelled());
      sleep(options.pause_poll);
    }
    if (flags.stop.load()) return fail(Error::cancelled());
    auto pass = attempt();
    if (pass) {
      failures = 0;
      continue;
    }
    Error e = std::move(pass.error());
    if (e.is_cancelled() || e.is_unauthorized()) return fail(std::move(e));
    ++failures;
    if (failures > kMaxRetries) return fail(std::move(e).context("downloading " + file.path));
    sleep(options.retry_step * failures);
  }

  if (size == 0) {
    auto out = open_partial(dir, part, O_TRUNC);
    if (!out) return fail(std::move(out.error()));
    if (auto r = (*out)->close(); !r) return fail(std::move(r.error()));
  }
  int hashed = ::openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (hashed < 0) return fail(errno_error(errno));
  auto digest = hash_mod_fd(UniqueFd(hashed), flags.stop);
  if (!digest) return fail(std::move(digest.error()));
  if (!same_digest(*digest, file.sha256)) {
    ::unlinkat(dir, part.c_str(), 0);
    report(-static_cast<int64_t>(size));
    return fail(file.path + " was corrupted in transit (checksum mismatch); sync again to retry it");
  }
  // The rename replaces an old file or link in one step; a folder in the way fails it.
  if (::renameat(dir, part.c_str(), dir, name.c_str()) != 0) return fail(errno_error(errno));
  // Without the file's status the folder's cache could not vouch for it: the file failed.
  struct stat placed {};
  if (::fstatat(dir, name.c_str(), &placed, 0) != 0) return fail(errno_error(errno));
  return CachedFile{size, mtime_ms(placed), file.sha256};
}

}  // namespace orvex
