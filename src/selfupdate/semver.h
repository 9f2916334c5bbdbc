#pragma once
// Semantic versions as releases are numbered: the strict reader, the standard form and the
// ordering by which one release is newer than another.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/version.h"

namespace orvex::selfupdate {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // MAJOR.MINOR.PATCH[-pre][+build]
  std::string text() const;
};

// Reads exactly one version, nothing around it. The error names what was being read.
Result<SemVer> parse_semver(std::string_view text);

// Total order: numbers, then the pre-release (none is greater), then the build metadata
// (none is less). Returns <0, 0 or >0.
int compare_versions(const SemVer& a, const SemVer& b);

// True when a is newer than b. Each side is trimmed and loses its leading lower-case "v"s;
// an unreadable side is never newer and never older.
bool is_newer_version(std::string_view a, std::string_view b);

// The launcher's own version.
inline constexpr std::string_view kOwnVersion = kLauncherVersion;

}  // namespace orvex::selfupdate
