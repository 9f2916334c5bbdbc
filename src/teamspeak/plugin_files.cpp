#include "teamspeak/plugin_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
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

std::string zip_error_text(zip_error_t* e) {
  std::string text = zip_error_strerror(e);
  return text;
}

std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

bool rename_means_locked(int err) { return err == EACCES || err == EPERM || err == 32; }

}  // namespace

std::string_view plugin_state_text(PluginState state) {
  switch (state) {
    case PluginState::up_to_date: return "up_to_date";
    case PluginState::installed: return "installed";
    case PluginState::locked: return "locked";
  }
  return "";
}

Result<std::vector<PluginFile>> read_ts3_plugin_archive(const fs::path& archive) {
  auto data = read_file(archive, kArchiveLimit);
  if (!data) return fail(std::move(data.error()));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data->data(), data->size(), 0, &error);
  if (!source) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    zip_source_free(source);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  uint64_t total = 0;
  std::vector<PluginFile> files;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), index, 0, &st) != 0) return fail(zip_strerror(zip.get()));
    std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail(fmt::format("the entry {} is encrypted", name));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      return fail(fmt::format("the entry {} is compressed in a way that isn't supported", name));
    if (st.valid & ZIP_STAT_SIZE) {
      total += st.size;
      if (st.size > kArchiveLimit || total > kArchiveLimit)
        return fail(fmt::format("the archive holds more than {} MiB", kArchiveLimit >> 20));
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) return fail(fmt::format("{}: {}", name, zip_strerror(zip.get())));

    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
      continue;
    auto parts = safe_entry_parts(name);
    if (!parts || parts->size() < 2 || (*parts)[0] != "plugins") continue;

    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
      if (n < 0) return fail(fmt::format("{}: {}", name, zip_file_strerror(entry.get())));
      if (n == 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
      if (bytes.size() > kArchiveLimit)
        return fail(fmt::format("the archive holds more than {} MiB", kArchiveLimit >> 20));
    }
    std::string rest;
    for (size_t k = 1; k < parts->size(); ++k) {
      if (k > 1) rest += '/';
      rest += (*parts)[k];
    }
    files.push_back({std::move(rest), std::move(bytes)});
  }
  return files;
}

Status collect_plugin_folder(const fs::path& root, const fs::path& folder, std::vector<PluginFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    fs::file_status own = entry.symlink_status(type_ec);
    if (type_ec) return fail(type_ec.message());
    if (fs::is_directory(own)) {
      if (auto r = collect_plugin_folder(root, entry.path(), out); !r) return r;
      continue;
    }
    // Only regular files (links followed): reading a FIFO or a device could block the worker.
    std::error_code target_ec;
    if (!fs::is_regular_file(fs::status(entry.path(), target_ec))) continue;
    auto bytes = read_file(entry.path(), kPluginFileLimit);
    if (!bytes) return fail(std::move(bytes.error()));
    std::string name = entry.path().lexically_relative(root).generic_string();
    out.push_back({std::move(name), std::move(*bytes)});
  }
  return {};
}

Result<std::vector<PluginFile>> find_radio_mod_plugin(RadioKind kind, const fs::path& mod_folder) {
  std::vector<PluginFile> files;
  if (kind == RadioKind::acre2) {
    for (std::string_view name : {"acre2_win64.dll", "acre2_win32.dll"}) {
      fs::path p = mod_folder / "plugin" / name;
      std::error_code ec;
      if (!fs::is_regular_file(fs::status(p, ec))) continue;
      auto bytes = read_file(p, kPluginFileLimit);
      if (!bytes) return fail(std::move(bytes.error()));
      files.push_back({std::string(name), std::move(*bytes)});
    }
    return files;
  }

  fs::path teamspeak_dir = mod_folder / "teamspeak";
  std::error_code ec;
  fs::directory_iterator it(teamspeak_dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!has_ts3_plugin_extension(it->path().filename().native())) continue;
      auto archive = read_ts3_plugin_archive(it->path());
      if (!archive) return fail(std::move(archive.error()).context(fmt::format("reading {}", path_text(it->path()))));
      for (PluginFile& f : *archive) files.push_back(std::move(f));
    }
  }
  if (files.empty()) {
    fs::path fallback = teamspeak_dir / "TeamSpeak 3 Client" / "plugins";
    if (auto r = collect_plugin_folder(fallback, fallback, files); !r) return fail(std::move(r.error()));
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
  if (!rename_file) rename_file = ::rename;
  // radio_status, play and the checklist may run at once; two writers of one temporary name
  // would tear the file.
  std::lock_guard lock(install_mutex());
  bool wrote = false;
  for (const PluginFile& file : files) {
    std::vector<std::string> raw = split_parts(file.name, false);
    bool plain = !file.name.empty() && !contains_nul(file.name) && !raw.front().empty() && raw.front() != ".";
    std::vector<std::string> parts;
    for (std::string& p : raw) {
      if (p == "..") plain = false;
      if (!p.empty() && p != ".") parts.push_back(std::move(p));
    }
    if (!plain || parts.empty()) return fail(fmt::format("unexpected plugin file name {}", file.name));
    fs::path target = plugins_dir;
    for (const std::string& p : parts) target /= p;

    auto installed = read_file(target, kPluginFileLimit);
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

    if (auto made = create_dirs(target.parent_path()); !made) return fail(std::move(made.error()));
    fs::path temp = target;
    temp += ".orvex-tmp";
    bool secret = file.name == kRadioKeyName;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0666);
    if (fd < 0) return fail(errno_error(errno));
    Status written = secret && ::fchmod(fd, 0600) != 0 ? Status(fail(errno_error(errno))) : write_all(fd, file.bytes);
    if (::close(fd) != 0 && written) written = fail(errno_error(errno));
    if (!written) return fail(std::move(written.error()));

    if (rename_file(temp.c_str(), target.c_str()) != 0) {
      int err = errno;
      std::error_code ignored;
      fs::remove(temp, ignored);
      if (rename_means_locked(err)) return PluginState::locked;
      return fail(errno_error(err).context(fmt::format("copying {}", path_text(target))));
    }
    wrote = true;
  }
  return wrote ? PluginState::installed : PluginState::up_to_date;
}

}  // namespace orvex::teamspeak
