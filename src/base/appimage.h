#pragma once
// Whether this copy runs as an AppImage. Only then is APPIMAGE this copy's own file: another
// AppImage that started the launcher leaves its variables behind, and its file must never be
// taken for ours.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvex {

// The AppImage file this copy runs from: APPIMAGE when it is an absolute path to a regular
// file and the running program lies under APPDIR. An empty variable counts as unset.
std::optional<std::filesystem::path> appimage_file();

// The same decision from given values (nullopt = unset); only the file test touches the disk.
std::optional<std::filesystem::path> appimage_file(std::optional<std::string_view> appimage,
                                                   std::optional<std::string_view> appdir,
                                                   std::string_view running_executable);

}  // namespace orvex
