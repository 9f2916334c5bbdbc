#include "settings/settings_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"

namespace orvex {
namespace {

// The mode of the settings file and its copies: they hold the radio plug-in key.
constexpr unsigned kPrivateMode = 0600;

Result<Settings> parse_settings(std::string_view text) { return json::parse_streamed<Settings>(text); }

// Whether a non-empty file stands at `path` that does not read as settings, for whatever reason:
// bad content, too large, or no permission to read it.
bool holds_unreadable_settings(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  auto text = read_file(path, kSettingsFileLimit);
  return !text || !parse_settings(*text);
}

}  // namespace

Settings load_settings(const fs::path& path) {
  auto text = read_file(path, kSettingsFileLimit);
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
  // The next start would not read it and would start from the defaults.
  if (text->size() > kSettingsFileLimit)
    return fail(fmt::format("the settings would be larger than the {} MiB the launcher reads at start, so they "
                            "weren't saved; remove some linked mod folders",
                            kSettingsFileLimit >> 20));
  if (path.has_parent_path()) {
    if (auto r = create_dirs(path.parent_path()); !r) return r;
  }
  // Moved aside whole, whatever keeps it from being read, so a broken hand edit is not lost.
  if (holds_unreadable_settings(path)) {
    if (auto kept = keep_unreadable_aside(path, kPrivateMode); !kept) return kept;
  }
  AtomicWriteOptions options;
  options.mode = kPrivateMode;
  options.flush = true;
  options.fresh_temp = true;
  return atomic_replace(path, temp_path_for(path, "json.tmp"), *text, options);
}

}  // namespace orvex
