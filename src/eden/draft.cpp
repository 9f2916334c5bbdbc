#include "eden/draft.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/zip_error.h"
#include "base/zip_names.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPiece = 64 * 1024;

Error zip_code_error(int code) { return Error(zip_code_text(code)); }

Error draft_zip_error(zip_error_t* e) {
  Error err(zip_error_strerror(e));
  zip_error_fini(e);
  return std::move(err).context("the draft isn't a valid zip");
}

Error too_large(uint64_t limit) {
  return Error("the draft is larger than " + std::to_string(limit / 1024 / 1024) + " MB when unpacked");
}

Error too_deep() {
  return Error("the draft's folders are more than " + std::to_string(kDraftFolderDepth) +
               " deep; flatten its folders and send it again");
}

Error too_long() {
  return Error("the draft has a path longer than Windows can name in your missions folder; shorten its folder and "
               "file names and send it again");
}

// UTF-16 units of the path's components after the first `skip`, each with the backslash before it.
size_t units_of_components(const fs::path& path, size_t skip) {
  size_t units = 0;
  for (const auto& c : path) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (!c.empty()) units += 1 + utf16_units(c.native());
  }
  return units;
}

// Bytes of the longest folder or file name of a '/'-separated path.
size_t longest_name(std::string_view path) {
  size_t longest = 0;
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

// Creates the file at `path` below the open folder `root`, making its folders on the way.
// Each step is opened without following a link, so nothing lands outside `root`; a file or a
// link where a folder belongs fails, and so does a folder where the file belongs.
Result<UniqueFd> create_below(int root, std::string_view path) {
  UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return fail(errno_error(errno));
  for (;;) {
    size_t slash = path.find('/');
    std::string segment(path.substr(0, slash));
    if (slash == std::string_view::npos) {
      if (::unlinkat(dir.get(), segment.c_str(), 0) != 0 && errno != ENOENT) return fail(errno_error(errno));
      UniqueFd file(::openat(dir.get(), segment.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (file.get() < 0) return fail(errno_error(errno));
      return file;
    }
    if (::mkdirat(dir.get(), segment.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno_error(errno));
    UniqueFd next(::openat(dir.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(errno_error(errno));
    dir = std::move(next);
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

size_t draft_path_room(const fs::path& missions) {
  // "C:" or "Z:", then each folder with its backslash.
  size_t components = 0, drive_c = 0;
  for (const auto& c : missions) {
    ++components;
    if (c == "drive_c") drive_c = components;
  }
  size_t units = 2 + units_of_components(missions, drive_c > 0 ? drive_c : missions.has_root_directory() ? 1 : 0);
  return units + 1 < kWindowsPathUnits ? kWindowsPathUnits - units - 1 : 0;
}

std::optional<std::string> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    if (segment.find('\\') != std::string_view::npos) return std::nullopt;
    kept.push_back(segment);
  }
  std::string path;
  for (auto s : kept) {
    if (!path.empty()) path.push_back('/');
    path.append(s);
  }
  return path;
}

struct Draft::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

Draft::Draft(std::unique_ptr<Archive> archive, std::vector<Entry> entries, uint64_t limit)
    : archive_(std::move(archive)), entries_(std::move(entries)), limit_(limit) {}
Draft::Draft(Draft&&) noexcept = default;
Draft& Draft::operator=(Draft&&) noexcept = default;
Draft::~Draft() = default;

Result<Draft> Draft::open(std::string_view bytes, std::string_view folder, size_t path_room, uint64_t limit) {
  const size_t folder_units = utf16_units(folder) + 1;
  zip_error_t error;
  if (bytes.empty()) return fail(zip_code_error(ZIP_ER_NOZIP).context("the draft isn't a valid zip"));
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return fail(draft_zip_error(&error));
  auto archive = std::make_unique<Archive>();
  archive->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive->zip) {
    zip_source_free(source);
    return fail(draft_zip_error(&error));
  }
  zip_error_fini(&error);
  zip_t* z = archive->zip;

  zip_int64_t count = zip_get_num_entries(z, 0);
  std::vector<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) return fail(zip_strerror(z));
    seen.emplace_back(raw);
  }
  auto names = zip_raw_names(bytes, seen);
  if (!names) return fail(zip_code_error(ZIP_ER_INCONS).context("the draft isn't a valid zip"));

  std::vector<Entry> entries;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0) return fail(zip_strerror(z));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      return fail(zip_code_error(ZIP_ER_COMPNOTSUPP));
    // The reader refuses what it can't read here: an encrypted entry, a broken local header.
    ZipFile opened(zip_fopen_index(z, index, 0));
    if (!opened) return fail(zip_strerror(z));
    const auto& stored = (*names)[static_cast<size_t>(i)];
    auto unsafe = [&] { return fail("the draft has an unsafe path: " + quote_ends(utf8_lossy(stored.name))); };
    if (stored.unclear) return unsafe();
    const char* name = zip_get_name(z, index, ZIP_FL_ENC_GUESS);
    if (!name) return fail(zip_strerror(z));
    auto safe = safe_entry_path(name);
    if (!safe) return unsafe();
    std::string path = std::move(*safe);
    if (path == folder) path.clear();
    else if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
      path.erase(0, folder.size() + 1);
    if (stored.name.ends_with('/') || path.empty()) continue;
    // Refused before anything is written, where the system would only say "File name too long".
    if (longest_name(path) > NAME_MAX)
      return fail(fmt::format("the draft has a name longer than {} bytes: {}", NAME_MAX,
                              quote_ends(utf8_lossy(stored.name))));
    if (static_cast<size_t>(std::count(path.begin(), path.end(), '/')) > kDraftFolderDepth) return fail(too_deep());
    if (folder_units > path_room || utf16_units(path) > path_room - folder_units) return fail(too_long());
    uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // What the archive declares is only a first check; unpacking counts what it inflates.
    if (size > limit - total) return fail(too_large(limit));
    total += size;
    entries.push_back({index, std::move(path), size});
  }
  return Draft(std::move(archive), std::move(entries), limit);
}

Result<uint64_t> Draft::unpack(const fs::path& into) const {
  UniqueFd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(errno_error(errno));
  std::string piece(kPiece, '\0');
  uint64_t total = 0;
  uint64_t files = 0;
  for (const auto& entry : entries_) {
    ZipFile file(zip_fopen_index(archive_->zip, entry.index, 0));
    if (!file) return fail(zip_strerror(archive_->zip));
    auto out = create_below(root.get(), entry.path);
    if (!out) return fail(std::move(out.error()));
    uint64_t written = 0;
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), piece.data(), piece.size());
      // The reader checks the CRC-32 when it reaches the entry's end.
      if (n < 0) return fail(zip_file_strerror(file.get()));
      if (n == 0) break;
      auto got = static_cast<uint64_t>(n);
      if (got > entry.size - written) return fail(zip_code_error(ZIP_ER_INCONS));
      if (got > limit_ - total) return fail(too_large(limit_));
      written += got;
      total += got;
      if (auto r = write_all(out->get(), std::string_view(piece.data(), static_cast<size_t>(n))); !r) return fail(std::move(r.error()));
    }
    if (auto r = out->close(); !r) return fail(std::move(r.error()));
    ++files;
  }
  return files;
}

}  // namespace orvex
