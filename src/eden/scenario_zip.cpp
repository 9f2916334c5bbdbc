#include "eden/scenario_zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/tree_walk.h"
#include "base/unique_fd.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

Error zip_failure(zip_error_t* e) {
  Error err(zip_error_strerror(e));
  zip_error_fini(e);
  return err;
}

Error archive_failure(zip_t* archive) { return Error(zip_strerror(archive)); }

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The whole regular file `name` of the folder `dir`; none when it holds more than `most`
// bytes. A link that took its place since the listing is not followed (ELOOP). Errors are
// errno values.
std::expected<std::optional<std::string>, int> read_regular(int dir, const char* name, uint64_t most) {
  int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  struct stat st {};
  int bad = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (bad != 0) {
    ::close(fd);
    return std::unexpected(bad);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > most - out.size()) {
      ::close(fd);
      return std::optional<std::string>();
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

Error too_large(uint64_t limit) {
  return Error("the scenario folder is larger than " + std::to_string(limit / 1024 / 1024) + " MB");
}

}  // namespace

Result<std::string> zip_scenario_folder(const fs::path& folder, std::string_view name, uint64_t limit) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return fail(zip_failure(&error));
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
  if (!archive) {
    zip_source_free(buffer);
    return fail(zip_failure(&error));
  }
  zip_error_fini(&error);
  // The buffer outlives the archive: its bytes are the result.
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> result_source(buffer, zip_source_free);

  // The libzip sources only point at these bytes until the archive is written.
  std::deque<std::string> contents;
  uint64_t total = 0;
  // The scenario folder itself may be a link.
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(errno_error(errno));
  // Folders are reached by descriptor from the one above, so one swapped for a link after its
  // listing is left out like any other link, and the depth costs no descriptors.
  TreeVisitor visit;
  visit.entry = [&](const TreeEntry& e) -> Status {
    if (e.type != DT_REG) return {};
    struct stat st {};
    if (::fstatat(e.dir, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return {};

    // The size a file claims is checked first; what counts is what is read.
    if (static_cast<uint64_t>(st.st_size) > limit - total) return fail(too_large(limit));
    std::string zip_name = std::string(name) + "/" + std::string(e.relative);
    for (auto& c : zip_name)
      if (c == '\\') c = '/';
    zip_name = utf8_lossy(zip_name);

    auto data = read_regular(e.dir, e.name, limit - total);
    if (!data && data.error() == ELOOP) return {};
    if (!data) return fail(errno_error(data.error()));
    if (!*data) return fail(too_large(limit));
    total += (*data)->size();
    contents.push_back(std::move(**data));
    zip_source_t* source = zip_source_buffer(archive.get(), contents.back().data(), contents.back().size(), 0);
    if (!source) return fail(archive_failure(archive.get()));
    zip_int64_t index = zip_file_add(archive.get(), zip_name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      return fail(archive_failure(archive.get()));
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive.get(), i, 0, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0)
      return fail(archive_failure(archive.get()));
    return {};
  };
  if (auto walked = walk_tree(root.get(), visit); !walked) return fail(std::move(walked.error()));

  // libzip writes nothing for an archive without entries: it is the 22-byte end record alone.
  if (contents.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  if (zip_close(archive.get()) != 0) return fail(archive_failure(archive.get()));
  archive.release();

  if (zip_source_open(buffer) != 0) return fail(Error(zip_error_strerror(zip_source_error(buffer))));
  std::string bytes;
  if (zip_source_seek(buffer, 0, SEEK_END) == 0) {
    zip_int64_t size = zip_source_tell(buffer);
    if (size > 0 && zip_source_seek(buffer, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      if (zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size)) != size) bytes.clear();
    }
  }
  zip_source_close(buffer);
  if (bytes.empty()) return fail("couldn't read the zip archive back from memory");
  return bytes;
}

}  // namespace orvex
