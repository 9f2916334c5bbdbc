#include "sync/local_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "base/tree_walk.h"

namespace orvex {

namespace {

constexpr size_t kHashBlock = 1 << 20;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

uint64_t mtime_ms(const struct stat& st) {
  const auto& t = st.st_mtim;
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec > 999'999'999) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1'000'000;
}

std::optional<struct stat> stat_following(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Straight into the record: a mod of a million files must not need a tree of values first.
Result<LocalCache> read_local_cache(std::string_view text) { return json::parse_streamed<LocalCache>(text); }

LocalCache load_local_cache(const std::filesystem::path& folder) {
  auto text = read_file_no_follow(folder / kCacheFileName, kCacheReadLimit);
  if (!text) return {};
  auto cache = read_local_cache(*text);
  return cache ? std::move(*cache) : LocalCache{};
}

Result<std::string> local_cache_text(const LocalCache& cache) { return json::to_json(cache); }

Status write_local_cache_at(int dir, std::string_view name, const LocalCache& cache, WriteFunction write) {
  auto text = local_cache_text(cache);
  if (!text) return fail(std::move(text.error()));
  // A cache its reader would refuse would cost every later check its files: keep the old one.
  if (text->size() > kCacheReadLimit)
    return fail(fmt::format("the digest cache would be larger than the {} MiB the launcher reads back; the old one is kept",
                            kCacheReadLimit >> 20));
  const std::string target(name);
  const std::string temp = target + ".tmp";
  auto out = create_fresh_file_at(dir, temp.c_str());
  if (!out) return fail(std::move(out.error()));
  Status written = write_all(out->get(), *text, write);
  if (auto closed = out->close(); !closed && written) written = std::move(closed);
  if (written && ::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) written = fail(errno_error(errno));
  if (!written) ::unlinkat(dir, temp.c_str(), 0);
  return written;
}

Status write_local_cache(const std::filesystem::path& path, const LocalCache& cache, WriteFunction write) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (auto r = create_dirs(parent); !r) return r;
  // Followed on purpose: the folder is a mod folder, which may be a link.
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_error(errno));
  UniqueFd dir(fd);
  return write_local_cache_at(dir.get(), path.filename().native(), cache, write);
}

Result<std::string> hash_mod_file(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_error(errno));
  return hash_mod_fd(UniqueFd(fd), cancel);
}

Result<std::string> hash_mod_fd(UniqueFd file, const std::atomic<bool>& cancel) {
  return hash_mod_fd(std::move(file), HashWatch{&cancel});
}

Result<std::string> hash_mod_fd(UniqueFd file, const HashWatch& watch) {
  const int fd = file.get();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Looked up once: a digest started by name looks the algorithm up under the library's lock,
  // which threads hashing many small files would all wait on.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // A context and a block a thread for as long as it lives: a check of many small files would
  // otherwise make both, and fault in a fresh megabyte, for each.
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  thread_local std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBlock);
  if (!sha256 || !ctx || EVP_DigestInit_ex(ctx.get(), sha256, nullptr) != 1)
    return fail("couldn't start a SHA-256 digest");
  auto stopped = [&] {
    return watch.cancel->load(std::memory_order_relaxed) ||
           (watch.dropped && watch.dropped->load(std::memory_order_relaxed));
  };
  for (;;) {
    if (stopped()) return fail(Error::cancelled());
    if (watch.pause && watch.pause->load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(watch.poll);
      continue;
    }
    ssize_t n = ::read(fd, buffer.get(), kHashBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n)) != 1) return fail("SHA-256 digest failed");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return fail("SHA-256 digest failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

Status list_mod_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out,
                      const std::atomic<bool>& cancel) {
  // Followed on purpose: the mod folder may be a link. Below it the walk goes by descriptor, so
  // a tree deeper than any path the system can name is listed too, and then cleaned.
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return fail(errno_error(errno));
  TreeVisitor visit;
  visit.entry = [&](const TreeEntry& e) {
    if (e.type == DT_REG) out.push_back(folder / e.relative);
    return Status{};
  };
  visit.stop = [&] {
    if (cancel.load(std::memory_order_relaxed)) return Status(fail(Error::cancelled()));
    return Status{};
  };
  return walk_tree(top.get(), visit);
}

bool same_digest(std::string_view a, std::string_view b) { return equals_ignore_ascii_case(a, b); }

}  // namespace orvex
