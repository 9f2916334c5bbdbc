#pragma once
// The text by which two paths are compared for sameness.

#include <filesystem>
#include <string>

namespace orvex {

// The real path (links, "." and ".." resolved) when it resolves, else the path as given; as
// text with invalid UTF-8 replaced, without trailing "/" (so "/" gives the empty text).
std::string path_key(const std::filesystem::path& path);

}  // namespace orvex
