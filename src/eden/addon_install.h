#pragma once
// Writes the editor add-on into the config folder for the game to load as a mod.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace orvex {

inline constexpr std::string_view kEdenAddonFolder = "@orvex_eden";
inline constexpr std::string_view kEdenPboPrefix = "orvex\\eden";

// Leaves the file alone when it already holds exactly these bytes; else writes it in place.
Status write_file_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Writes "@orvex_eden"/addons/orvex_eden.pbo and the extension module beside it, each only
// when its bytes differ, and returns the add-on folder.
Result<std::filesystem::path> install_eden_addon(const std::filesystem::path& config_dir,
                                                 std::string_view extension_module);

}  // namespace orvex
