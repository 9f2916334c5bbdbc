#include "teamspeak/plugin_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/tree_walk.h"
#include "base/zip_error.h"
#include "base/zip_names.h"
#include "embedded/windows_modules.h"
#include "teamspeak/digest.h"
#include "teamspeak/shared/plugin_version.h"

namespace orvex::teamspeak {
namespace {

// Plug-in modules are a few MiB; this only keeps a stray huge file out of memory.
constexpr uint64_t kPluginFileLimit = kArchiveLimit;

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

bool has_ts3_plugin_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equals_ignore_ascii_case(std::string_view(name).substr(dot + 1), "ts3_plugin");
}

std::vector<std::string> split_parts(std::string_view name, bool backslash_too) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == '/' || (backslash_too && c == '\\')) {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

// The parts of an entry name that stays inside the archive's root, or none.
std::optional<std::vector<std::string>> safe_entry_parts(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  for (std::string& p : split_parts(name, true)) {
    if (p.empty() || p == ".") continue;
    if (p == "..") return std::nullopt;
    parts.push_back(std::move(p));
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

constexpr std::string_view kTempSuffix = ".orvex-tmp";

// The folders and the file a plug-in file's name gives below the plug-in folder. The names of
// one to be written must fit the file system, the file's with the temporary file's ending, or
// the write would fail naming none of them.
Result<std::vector<std::string>> plugin_file_parts(std::string_view name, bool written) {
  std::vector<std::string> raw = split_parts(name, false);
  bool plain = !name.empty() && !contains_nul(name) && !raw.front().empty() && raw.front() != ".";
  std::vector<std::string> parts;
  for (std::string& p : raw) {
    if (p == "..") plain = false;
    if (!p.empty() && p != ".") parts.push_back(std::move(p));
  }
  if (!plain || parts.empty()) return fail(fmt::format("unexpected plugin file name {}", quote_ends(name)));
  bool fits = parts.back().size() + kTempSuffix.size() <= NAME_MAX;
  for (const std::string& p : parts) fits = fits && p.size() <= NAME_MAX;
  if (written && !fits)
    return fail(fmt::format("the plugin file name {} is too long to be written: a folder's name may have {} bytes, "
                            "the file's {}",
                            quote_ends(name), NAME_MAX, NAME_MAX - kTempSuffix.size()));
  return parts;
}

bool rename_means_locked(int err) { return err == EACCES || err == EPERM || err == 32; }

std::string limit_text() {
  return fmt::format("the radio mod's plugin files add up to more than {} MiB", kArchiveLimit >> 20);
}

// A whole regular file (links followed), taken off the look-up's budget as it is read.
Result<std::string> read_counted(int dirfd, const char* name, uint64_t& budget) {
  auto bytes = read_file_at(dirfd, name, budget);
  if (!bytes) return fail(is_file_too_large(bytes.error()) ? Error(limit_text()) : std::move(bytes.error()));
  budget -= bytes->size();
  return bytes;
}
Result<std::string> read_counted(const fs::path& path, uint64_t& budget) {
  return read_counted(AT_FDCWD, path.c_str(), budget);
}

// The folder below `root` named by `parts`, reached by descriptor one real folder at a time, so
// a link standing or swapped in on the way is never gone through (the root itself may be one);
// missing ones are made when `create`. A link on the way fails with ELOOP.
Result<UniqueFd> open_folder_below(const fs::path& root, std::span<const std::string> parts, bool create) {
  if (create) {
    if (auto made = create_dirs(root); !made) return fail(std::move(made.error()));
  }
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(errno_error(errno));
  for (const std::string& part : parts) {
    auto next = open_real_folder(dir.get(), part.c_str(), create);
    if (!next) return fail(errno_error(next.error()));
    dir = std::move(*next);
  }
  return dir;
}

// An entry below "plugins" as the archive describes it, not yet unpacked.
struct PackedEntry {
  zip_uint64_t index = 0;
  std::string name;  // below "plugins", '/' between parts
  uint64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const PackedEntry&) const = default;
};

// Whether the plug-in folder holds `entry` as it is: a regular file (reached through real
// folders, not a link) of the entry's size and CRC-32. Much cheaper than unpacking it.
bool installed_as_is(const fs::path& plugins_dir, const PackedEntry& entry) {
  std::vector<std::string> parts = split_parts(entry.name, false);
  std::string last = std::move(parts.back());
  parts.pop_back();
  auto dir = open_folder_below(plugins_dir, parts, false);
  if (!dir) return false;
  int raw = ::openat(dir->get(), last.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (raw < 0) return false;
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != entry.size)
    return false;
  uLong crc = ::crc32(0, nullptr, 0);
  uint64_t seen = 0;
  unsigned char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    seen += static_cast<uint64_t>(n);
    if (seen > entry.size) return false;
    crc = ::crc32(crc, buffer, static_cast<uInt>(n));
  }
  return seen == entry.size && crc == entry.crc;
}

Result<UniqueFd> open_archive(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno_error(errno));
  return Result<UniqueFd>(std::in_place, fd);
}

// A .ts3_plugin archive, open, with every entry checked and those below "plugins" listed.
class PluginArchive {
 public:
  static Result<PluginArchive> open(UniqueFd fd);
  static Result<PluginArchive> open(const fs::path& path) {
    auto fd = open_archive(path);
    if (!fd) return fail(std::move(fd.error()));
    return open(std::move(*fd));
  }

  const std::vector<PackedEntry>& entries() const { return entries_; }

  // The entry's content, taken off `budget`. It never unpacks more than the archive says the
  // entry holds (and the budget allows), whatever the data would give.
  Result<std::string> unpack(const PackedEntry& entry, uint64_t& budget) const;

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::vector<PackedEntry> entries_;
};

Result<PluginArchive> PluginArchive::open(UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // libzip takes an empty file for an empty archive; here it is a damaged one.
  if (st.st_size == 0) return fail(zip_code_text(ZIP_ER_NOZIP));
  // libzip keeps the descriptor it is given.
  int own = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) return fail(errno_error(errno));
  int code = 0;
  PluginArchive archive;
  archive.zip_.reset(zip_fdopen(own, 0, &code));
  if (!archive.zip_) {
    ::close(own);
    return fail(zip_code_text(code));
  }

  zip_t* zip = archive.zip_.get();
  zip_int64_t count = zip_get_num_entries(zip, 0);
  std::vector<std::string> shown;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) return fail(zip_strerror(zip));
    shown.emplace_back(raw);
  }
  // libzip shows a NUL in a name as a blank, and its versions differ on a UTF-8 name with a
  // control character: such an entry has no safe name and is passed over.
  auto raw_names = zip_raw_names(fd.get(), shown);
  if (!raw_names) return fail(zip_code_text(ZIP_ER_INCONS));
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0) return fail(zip_strerror(zip));
    std::string name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
      return fail(fmt::format("the entry {} is encrypted", quote_ends(name)));
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
      return fail(fmt::format("the entry {} is compressed in a way that isn't supported", quote_ends(name)));
    // Opening checks the entry's local header, also for entries that are not kept.
    std::unique_ptr<zip_file_t, ZipFileCloser> opened(zip_fopen_index(zip, index, 0));
    if (!opened) return fail(fmt::format("{}: {}", quote_ends(name), zip_strerror(zip)));
    opened.reset();

    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
        S_ISLNK(attributes >> 16))
      continue;
    if ((*raw_names)[static_cast<size_t>(i)].unclear) continue;
    auto parts = safe_entry_parts(name);
    if (!parts || parts->size() < 2 || (*parts)[0] != "plugins") continue;
    if ((stat.valid & (ZIP_STAT_SIZE | ZIP_STAT_CRC)) != (ZIP_STAT_SIZE | ZIP_STAT_CRC))
      return fail(fmt::format("{}: the archive doesn't say how large the entry is", quote_ends(name)));
    std::string rest;
    for (size_t k = 1; k < parts->size(); ++k) {
      if (k > 1) rest += '/';
      rest += (*parts)[k];
    }
    archive.entries_.push_back({index, std::move(rest), stat.size, stat.crc});
  }
  return archive;
}

Result<std::string> PluginArchive::unpack(const PackedEntry& entry, uint64_t& budget) const {
  if (entry.size > budget) return fail(limit_text());
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip_.get(), entry.index, 0));
  if (!file) return fail(fmt::format("{}: {}", quote_ends(entry.name), zip_strerror(zip_.get())));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    // One byte past what is left shows an entry that holds more than it says.
    uint64_t left = entry.size - bytes.size();
    auto want = static_cast<zip_uint64_t>(std::min<uint64_t>(sizeof buffer, left + 1));
    zip_int64_t n = zip_fread(file.get(), buffer, want);
    if (n < 0) return fail(fmt::format("{}: {}", quote_ends(entry.name), zip_file_strerror(file.get())));
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > left)
      return fail(fmt::format("{}: the entry holds more than the archive says", quote_ends(entry.name)));
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (bytes.size() != entry.size)
    return fail(fmt::format("{}: the entry holds less than the archive says", quote_ends(entry.name)));
  budget -= bytes.size();
  return bytes;
}

}  // namespace

std::string_view plugin_state_text(PluginState state) {
  switch (state) {
    case PluginState::up_to_date: return "up_to_date";
    case PluginState::installed: return "installed";
    case PluginState::locked: return "locked";
  }
  return "";
}

Result<std::vector<PluginFile>> read_ts3_plugin_archive(UniqueFd archive, uint64_t& budget) {
  auto opened = PluginArchive::open(std::move(archive));
  if (!opened) return fail(std::move(opened.error()));
  std::vector<PluginFile> files;
  for (const PackedEntry& entry : opened->entries()) {
    auto bytes = opened->unpack(entry, budget);
    if (!bytes) return fail(std::move(bytes.error()));
    files.push_back({entry.name, std::move(*bytes)});
  }
  return files;
}

Result<std::vector<PluginFile>> read_ts3_plugin_archive(const fs::path& archive, uint64_t& budget) {
  auto fd = open_archive(archive);
  if (!fd) return fail(std::move(fd.error()));
  return read_ts3_plugin_archive(std::move(*fd), budget);
}

Status collect_plugin_folder(const fs::path& root, const fs::path& folder, std::vector<PluginFile>& out,
                             uint64_t& budget) {
  // Followed on purpose, as the radio mod's own folders may be links.
  UniqueFd start(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (start.get() < 0) return {};
  std::string top = folder == root ? std::string() : folder.lexically_relative(root).generic_string() + "/";
  TreeVisitor visit;
  visit.entry = [&](const TreeEntry& e) -> Status {
    // Only regular files (links followed): reading a FIFO or a device could block the worker.
    struct stat st {};
    if (::fstatat(e.dir, e.name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return {};
    auto bytes = read_counted(e.dir, e.name, budget);
    if (!bytes) return fail(std::move(bytes.error()));
    out.push_back({top + std::string(e.relative), std::move(*bytes)});
    return {};
  };
  // One that can't be gone into, a link among them, is passed over.
  visit.not_entered = [](const TreeEntry&, int) { return Status{}; };
  return walk_tree(start.get(), visit);
}

Result<std::vector<PluginFile>> find_radio_mod_plugin(RadioKind kind, const fs::path& mod_folder,
                                                      const PluginLookup& lookup) {
  uint64_t budget = lookup.limit;
  std::vector<PluginFile> files;
  if (kind == RadioKind::acre2) {
    for (std::string_view name : {"acre2_win64.dll", "acre2_win32.dll"}) {
      fs::path p = mod_folder / "plugin" / name;
      std::error_code ec;
      if (!fs::is_regular_file(fs::status(p, ec))) continue;
      auto bytes = read_counted(p, budget);
      if (!bytes) return fail(std::move(bytes.error()));
      files.push_back({std::string(name), std::move(*bytes)});
    }
    return files;
  }

  fs::path teamspeak_dir = mod_folder / "teamspeak";
  auto reading = [](const fs::path& path) { return fmt::format("reading {}", path_text(path)); };
  // Each archive is open alone, once to see its entries and again to unpack what is needed, so
  // a folder of any number of archives takes two descriptors.
  struct Seen {
    std::string name;
    std::vector<PackedEntry> entries;
  };
  std::vector<Seen> archives;
  UniqueFd folder(::open(teamspeak_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto open_archive_at = [&](const std::string& name) -> Result<PluginArchive> {
    UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(errno_error(errno));
    return PluginArchive::open(std::move(fd));
  };
  if (folder.get() >= 0) {
    FolderEntries listing(folder.get());
    while (const dirent* entry = listing.next()) {
      std::string name = entry->d_name;
      if (!has_ts3_plugin_extension(name)) continue;
      auto archive = open_archive_at(name);
      if (!archive) return fail(std::move(archive.error()).context(reading(teamspeak_dir / name)));
      archives.push_back({std::move(name), archive->entries()});
    }
  }

  // Only the last copy of a name stays on disk; when the plug-in folder holds it as it is,
  // nothing of that name is unpacked or written.
  std::set<std::string> as_is;
  if (lookup.installed_in) {
    std::map<std::string, const PackedEntry*> last;
    for (const Seen& a : archives)
      for (const PackedEntry& e : a.entries) last[e.name] = &e;
    for (const auto& [name, entry] : last)
      if (installed_as_is(*lookup.installed_in, *entry)) as_is.insert(name);
  }
  for (const Seen& a : archives) {
    std::optional<PluginArchive> opened;
    for (const PackedEntry& e : a.entries) {
      if (as_is.contains(e.name)) {
        files.push_back({e.name, {}, true});
        continue;
      }
      if (!opened) {
        auto again = open_archive_at(a.name);
        if (again && again->entries() != a.entries) again = fail("the archive changed while it was being read");
        if (!again) return fail(std::move(again.error()).context(reading(teamspeak_dir / a.name)));
        opened.emplace(std::move(*again));
      }
      auto bytes = opened->unpack(e, budget);
      if (!bytes) return fail(std::move(bytes.error()).context(reading(teamspeak_dir / a.name)));
      files.push_back({e.name, std::move(*bytes)});
    }
  }

  if (files.empty()) {
    fs::path fallback = teamspeak_dir / "TeamSpeak 3 Client" / "plugins";
    if (auto r = collect_plugin_folder(fallback, fallback, files, budget); !r) return fail(std::move(r.error()));
  }
  return files;
}

std::vector<PluginFile> radio_plugin_files(std::string_view key) {
  auto module = modules::radio_plugin_module();
  std::vector<PluginFile> files;
  files.push_back({std::string(kRadioPluginName), std::string(reinterpret_cast<const char*>(module.data()), module.size())});
  if (!key.empty()) files.push_back({std::string(kRadioKeyName), std::string(key)});
  return files;
}

std::optional<fs::path> find_teamspeak_plugins_dir(const std::optional<fs::path>& program,
                                                   const proton::PrefixFolders& folders) {
  if (program && program->has_parent_path()) {
    fs::path dir = program->parent_path();
    auto text = read_file(dir / "config_location.ini");
    if (text && is_valid_utf8(*text)) {
      for (std::string_view rest = *text; !rest.empty();) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (equals_ignore_ascii_case(trim(line.substr(0, eq)), "configlocation") && trim(line.substr(eq + 1)) == "0")
          return dir / "config" / "plugins";
      }
    }
  }
  if (folders.roaming) return *folders.roaming / "TS3Client" / "plugins";
  return std::nullopt;
}

Result<PluginState> install_plugin_files(const std::vector<PluginFile>& files, const fs::path& plugins_dir,
                                         RenameFunction rename_file) {
  if (!rename_file)
    rename_file = [](int dir, const char* from, const char* to) { return ::renameat(dir, from, dir, to); };
  // radio_status, play and the checklist may run at once; two writers of one temporary name
  // would tear the file.
  std::lock_guard lock(install_mutex());
  // Every name is checked before the first file is written.
  std::vector<std::vector<std::string>> paths;
  for (const PluginFile& file : files) {
    auto parts = plugin_file_parts(file.name, !file.unchanged);
    if (!parts) return fail(std::move(parts.error()));
    paths.push_back(std::move(*parts));
  }
  bool wrote = false;
  for (size_t i = 0; i < files.size(); ++i) {
    const PluginFile& file = files[i];
    std::vector<std::string>& parts = paths[i];
    if (file.unchanged) continue;
    std::string leaf = std::move(parts.back());
    parts.pop_back();

    // Another program may have put links in TeamSpeak's folder: the installed file is read,
    // and the new one written and renamed, from a descriptor of its real folder, so a folder
    // swapped for a link meanwhile is never written through.
    auto folder = open_folder_below(plugins_dir, parts, false);
    Result<std::string> installed = folder ? read_file_at(folder->get(), leaf.c_str(), kPluginFileLimit, false)
                                           : fail(std::move(folder.error()));
    if (installed) {
      if (sha256_hex(*installed) == sha256_hex(file.bytes)) continue;
      if (file.name == kRadioPluginName) {
        auto as_bytes = [](const std::string& s) {
          return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        };
        auto old_version = radio::read_radio_plugin_version(as_bytes(*installed));
        auto new_version = radio::read_radio_plugin_version(as_bytes(file.bytes));
        if (old_version) {
          if (!new_version || *old_version > *new_version) continue;
        }
      }
    }

    auto made = open_folder_below(plugins_dir, parts, true);
    if (!made) return fail(std::move(made.error()));
    const int dir = made->get();
    const std::string temp = leaf + std::string(kTempSuffix);
    bool secret = file.name == kRadioKeyName;
    auto out = create_fresh_file_at(dir, temp.c_str(), secret ? 0600 : 0666);
    if (!out) return fail(std::move(out.error()));
    Status written = write_all(out->get(), file.bytes);
    if (auto closed = out->close(); !closed && written) written = fail(std::move(closed.error()));
    if (!written) {
      ::unlinkat(dir, temp.c_str(), 0);
      return fail(std::move(written.error()));
    }

    if (rename_file(dir, temp.c_str(), leaf.c_str()) != 0) {
      int err = errno;
      ::unlinkat(dir, temp.c_str(), 0);
      if (rename_means_locked(err)) return PluginState::locked;
      std::string name;
      for (const auto& part : parts) name += part + '/';
      name += leaf;
      return fail(errno_error(err).context(fmt::format("copying {}/{}", path_text(plugins_dir), quote_ends(name))));
    }
    wrote = true;
  }
  return wrote ? PluginState::installed : PluginState::up_to_date;
}

}  // namespace orvex::teamspeak
