#pragma once
// settings.json: read once at start-up, rewritten whole after every change.

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "settings/settings.h"

namespace orvex {

// The most the launcher reads of the file, and so the most it writes. The file is read straight
// into the record, so its text is the one limit.
inline constexpr uint64_t kSettingsFileLimit = 16ull << 20;

// The record in the file, or the defaults when the file is missing or unreadable.
// Never writes anything.
Settings load_settings(const std::filesystem::path& path);

// Writes the indented file through "settings.json.tmp" (created 0600, flushed) and renames
// it over the file. An existing non-empty file that does not read as settings (its content,
// its size or its permissions) is first kept aside (keep_unreadable_aside), so a broken hand
// edit is not lost. Errors are the failing system call's, or, before any file is touched, "path
// contains invalid UTF-8 characters" or the refusal of a text longer than kSettingsFileLimit.
// No lock of its own: callers hold the settings lock.
Status save_settings(const Settings& settings, const std::filesystem::path& path);

// The indented text of the file.
Result<std::string> settings_file_text(const Settings& settings);

}  // namespace orvex
