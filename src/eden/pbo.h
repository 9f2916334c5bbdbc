#pragma once
// The game's add-on archive, written uncompressed and byte-for-byte reproducible.

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct AddonFile {
  std::string name;   // path inside the add-on, '/' between folders
  std::string_view bytes;
};

// Header with the "prefix" property, one stored entry per file, the data, and a trailer
// holding the SHA-1 of everything before it.
std::string build_pbo(std::string_view prefix, const std::vector<AddonFile>& files);

}  // namespace orvex
