#pragma once
// Every fuzz target defines this one entry; libFuzzer calls it, and so does the replay driver
// that runs the seed corpora as regression tests in the g++ builds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace orvex::fuzz {
inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether a message shows, unescaped, a character that turns the text around it: a
// bidirectional control or mark, found by its one UTF-8 spelling.
inline bool shows_bidi_control(std::string_view message) {
  for (char32_t c = 0x0600; c <= 0x206F; ++c) {
    if (!orvex::is_bidi_control(c)) continue;
    char bytes[3];
    size_t n = 0;
    if (c < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
    } else {
      bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    if (message.find(std::string_view(bytes, n)) != std::string_view::npos) return true;
  }
  return false;
}
}  // namespace orvex::fuzz
