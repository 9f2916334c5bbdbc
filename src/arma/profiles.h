#pragma once
// Arma 3's profiles in a Windows Documents folder: "Arma 3" is the Windows user's own
// profile, each folder of "Arma 3 - Other Profiles" another one, named in percent-encoding.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvex::arma {

struct Profile {
  std::string name;
  std::filesystem::path path;
  bool is_default = false;
  bool operator==(const Profile&) const = default;
};

// The default profile (when its folder exists and the name isn't blank), then the other
// profiles sorted by name; names with a control character are left out. Never fails: what
// can't be read gives fewer profiles.
std::vector<Profile> profiles_in_documents(const std::filesystem::path& documents,
                                           std::string_view default_name);

// "%" and two hex digits become that byte; the result is read as UTF-8, invalid bytes replaced.
std::string decode_profile_name(std::string_view folder_name);

// The profile name of a folder of "Arma 3 - Other Profiles", or none when it is blank or holds a
// control character.
std::optional<std::string> other_profile_name(std::string_view folder_name);

// Whether UTF-8 text holds a control character (C0, DEL or C1). Arma's command line can't
// carry such a profile name: a NUL fails every start.
bool has_control_character(std::string_view text);

// A stable sort by the names in full Unicode lower case, compared byte by byte.
void sort_profiles_by_name(std::vector<Profile>& profiles);

// [{"name","path","default"}...]; fails when a path is not valid UTF-8.
Status write_profiles(json::Writer& w, const std::vector<Profile>& profiles);

}  // namespace orvex::arma
