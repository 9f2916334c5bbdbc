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
  // Folders are reached by descriptor from the one above, one held at a time, so one swapped for
  // a link after its listing is left out like any other link, and the depth costs no descriptors.
  // Of each folder gone into: its path relative to the scenario folder, the folders in it still
  // to list, the one met last first.
  struct Level {
    std::string relative;
    std::vector<std::string> folders;
  };
  std::vector<Level> levels;
  FolderDescent descent(root.get());
  auto add_files = [&](std::string relative) -> Status {
    const int here = descent.fd();
    Level level{std::move(relative), {}};
    FolderEntries entries(here);
    while (const dirent* entry = entries.next()) {
      std::string_view entry_name = entry->d_name;
      std::string entry_relative =
          level.relative.empty() ? std::string(entry_name) : level.relative + "/" + std::string(entry_name);
      unsigned char type = entry->d_type;
      struct stat st {};
      if (type == DT_UNKNOWN || type == DT_REG) {
        if (::fstatat(here, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_error(errno));
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        level.folders.emplace_back(entry_name);
        continue;
      }
      if (type != DT_REG) continue;

      // The size a file claims is checked first; what counts is what is read.
      if (static_cast<uint64_t>(st.st_size) > limit - total) return fail(too_large(limit));
      std::string zip_name = std::string(name) + "/" + entry_relative;
      for (auto& c : zip_name)
        if (c == '\\') c = '/';
      zip_name = utf8_lossy(zip_name);

      auto data = read_regular(here, entry->d_name, limit - total);
      if (!data && data.error() == ELOOP) continue;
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
    }
    if (entries.error() != 0) return fail(errno_error(entries.error()));
    levels.push_back(std::move(level));
    return {};
  };
  if (auto added = add_files(""); !added) return fail(std::move(added.error()));
  while (!levels.empty()) {
    if (levels.back().folders.empty()) {
      levels.pop_back();
      if (!levels.empty())
        if (auto back = descent.up(); !back) return fail(std::move(back.error()));
      continue;
    }
    std::string sub = std::move(levels.back().folders.back());
    levels.back().folders.pop_back();
    std::string relative = levels.back().relative.empty() ? sub : levels.back().relative + "/" + sub;
    if (auto in = descent.down(sub.c_str()); !in) {
      if (in.error() == ELOOP || in.error() == ENOTDIR) continue;
      return fail(errno_error(in.error()));
    }
    if (auto added = add_files(std::move(relative)); !added) return fail(std::move(added.error()));
  }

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
