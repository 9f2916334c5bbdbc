#pragma once
// Links of our scheme handed to the program, the per-user folders, and the desktop entry
// that makes the desktop start us for those links.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex::shell {

inline constexpr std::string_view kLinkScheme = "orvex";
inline constexpr std::string_view kProductName = "Orvex Launcher";

// The schemes the program owns, in order.
std::vector<std::string> configured_schemes();

// The scheme of a URL text, lower-cased; none when the text does not start like a URL
// or holds white space, control characters or bytes that are not UTF-8.
std::optional<std::string> url_scheme(std::string_view text);
// The URL with its scheme lower-cased; none when it is not a URL as above.
std::optional<std::string> normalise_url(std::string_view text);

// The link a start hands to the link-scheme handler: exactly the program path and one more
// argument, a URL of one of `schemes`. Returned normalised.
std::optional<std::string> handed_link(std::span<const std::string> args,
                                       std::span<const std::string> schemes);

// $XDG_CONFIG_HOME when it is absolute, else .config in the home folder.
Result<std::filesystem::path> config_home(const char* xdg_config_home, const char* home);
// $XDG_DATA_HOME when it is absolute, else .local/share in the home folder.
Result<std::filesystem::path> data_home(const char* xdg_data_home, const char* home);

// The program path as one argument of a desktop entry's Exec key (quoted and escaped).
Result<std::string> desktop_exec_argument(std::string_view program);
// A desktop entry that opens `schemes` links with `program`.
Result<std::string> desktop_entry(std::string_view program, std::span<const std::string> schemes);

}  // namespace orvex::shell
