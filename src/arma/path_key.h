#pragma once
// Telling two spellings of one folder apart from two folders.

#include <string>
#include <string_view>

namespace orvex {

// The comparison key of a path: its real path when it resolves, else the text as given,
// without a trailing "/" (bytes that are not UTF-8 replaced).
std::string path_key(std::string_view path);

}  // namespace orvex
