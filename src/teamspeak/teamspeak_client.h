#pragma once
// The Windows TeamSpeak 3 client inside Arma's Proton prefix: checking a program the player
// chose, finding one, and the link that makes it join a voice server.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/servers.h"
#include "base/error.h"
#include "proton/prefix.h"

namespace orvex::teamspeak {

namespace fs = std::filesystem;

inline constexpr std::string_view kClientProgram = "ts3client_win64.exe";
inline constexpr std::string_view kClientFolder = "TeamSpeak 3 Client";

// Accepts a regular file named ts3client_win64.exe or ts3client_win32.exe (any case); the
// error names the path exactly as given and says what the player chose instead.
Status check_teamspeak_exe(std::string_view path);

// The first "<program dir>/TeamSpeak 3 Client/ts3client_win64.exe" that is a regular file.
std::optional<fs::path> detect_teamspeak_exe(const proton::PrefixFolders& folders);

// Unicode lower case (GLib's tables) of the text, its bytes that are not UTF-8 made U+FFFD.
std::string unicode_lower(std::string_view text);

// ts3server://host?port=N[&nickname=..][&password=..]; the host is written as it is.
std::string teamspeak_join_link(const TeamSpeak& server, std::string_view nickname);

}  // namespace orvex::teamspeak
