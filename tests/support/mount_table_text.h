#pragma once
// The mount table's own way of writing a field, for tests and the fuzz target that write tables.

#include <string>
#include <string_view>

namespace orvex::testing {

// Space, tab, newline and backslash as three octal digits, as the kernel writes them.
inline std::string mount_table_escaped(std::string_view field) {
  std::string out;
  for (char c : field) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (u >> 6));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace orvex::testing
