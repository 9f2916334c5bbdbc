#pragma once
// Whether this copy of the program runs as an AppImage. Everything that needs the AppImage's
// own file (the desktop entry, the self-update) asks here instead of reading APPIMAGE itself.

#include <filesystem>
#include <optional>

namespace orvex {

// The AppImage file this process runs from, or none.
std::optional<std::filesystem::path> running_appimage();

// The same decision from the values of APPIMAGE and APPDIR (null when unset) and the program
// file (the target of /proc/self/exe). APPIMAGE must be an absolute path to a regular file,
// and the program must lie under APPDIR; an empty value counts as unset. Otherwise another
// AppImage that started this program would be taken for ours.
std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& program);

}  // namespace orvex
