#include "settings/settings_file.h"

#include <sys/stat.h>

#include "base/files.h"

namespace orvex {
namespace {

// The mode of the settings file and its copies: they hold the radio plug-in key.
constexpr unsigned kPrivateMode = 0600;

Result<Settings> parse_settings(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail(std::move(v.error()));
  return read_settings(*v);
}

// A non-empty file at `path` that does not read as settings, with its bytes.
std::optional<std::string> unreadable_content(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  auto text = read_file(path);
  // Unreadable bytes cannot be copied aside; the rename below still replaces the file.
  if (!text) return std::nullopt;
  if (parse_settings(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Settings load_settings(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return default_settings();
  auto s = parse_settings(*text);
  if (!s) return default_settings();
  return std::move(*s);
}

Result<std::string> settings_file_text(const Settings& settings) {
  json::Writer w(true);
  if (auto r = json::write(w, settings); !r) return fail(std::move(r.error()));
  return w.take();
}

Status save_settings(const Settings& settings, const fs::path& path) {
  // Serialise first, so a path that is not UTF-8 fails before any file is touched.
  auto text = settings_file_text(settings);
  if (!text) return fail(std::move(text.error()));
  if (path.has_parent_path()) {
    if (auto r = create_dirs(path.parent_path()); !r) return r;
  }
  AtomicWriteOptions options;
  options.mode = kPrivateMode;
  options.flush = true;
  options.fresh_temp = true;
  if (auto bad = unreadable_content(path)) {
    fs::path aside = path;
    aside += ".bad";
    if (auto r = atomic_replace(aside, temp_path_for(aside, "bad.tmp"), *bad, options); !r) return r;
  }
  return atomic_replace(path, temp_path_for(path, "json.tmp"), *text, options);
}

}  // namespace orvex
