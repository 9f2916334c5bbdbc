#pragma once
// The signature a community publishes with a launcher release file, checked against the
// release key before a byte of the file is fetched.

#include <string>
#include <string_view>

#include "base/error.h"
#include "selfupdate/semver.h"

namespace orvex::selfupdate {

inline constexpr std::string_view kSignatureTag = "orvex-launcher-v1";

struct SignedRelease {
  SemVer version;
  std::string sha256;  // 64 lower-case hex digits
};

// The release key built into this program (standard base64 of 32 bytes); empty when the
// build was made without one, and then it cannot update itself.
std::string_view built_in_release_key();
// True when `key` is empty or only white space.
bool release_key_missing(std::string_view key);

// Pure: reads no file, keeps nothing. `name` is the release file name of the install kind.
Result<SignedRelease> verify_release_signature(std::string_view name, std::string_view key,
                                               std::string_view text);

// The exact bytes a release signature covers.
std::string signed_message(std::string_view name, const SemVer& version, std::string_view sha256);

}  // namespace orvex::selfupdate
