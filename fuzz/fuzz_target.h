#pragma once
// Every fuzz target defines this one entry; libFuzzer calls it, and so does the replay driver
// that runs the seed corpora as regression tests in the g++ builds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
// A quote's text as it reads: each escape ("\\", "\u{202e}", and a literal's "\"", "\t", "\r",
// "\n", "\0") back to its character; nothing when a backslash begins no escape. A combining
// mark written as it is right after a "\u{…}" would join its brace, and is refused too.
inline std::optional<std::string> read_quote(std::string_view quote) {
  std::string out;
  bool after_escape = false;
  for (size_t i = 0; i < quote.size();) {
    if (quote[i] != '\\') {
      char32_t cp = 0;
      size_t bad = 0;
      size_t decoded = orvex::decode_utf8(quote, i, &cp, &bad);
      size_t n = decoded ? decoded : bad;
      if (after_escape && decoded && orvex::is_combining_mark(cp)) return std::nullopt;
      out.append(quote.substr(i, n));
      i += n;
      after_escape = false;
      continue;
    }
    if (i + 1 >= quote.size()) return std::nullopt;
    char e = quote[i + 1];
    i += 2;
    after_escape = false;
    switch (e) {
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      case 't': out += '\t'; continue;
      case 'r': out += '\r'; continue;
      case 'n': out += '\n'; continue;
      case '0': out += '\0'; continue;
      case 'u': break;
      default: return std::nullopt;
    }
    size_t close = quote.find('}', i);
    if (i >= quote.size() || quote[i] != '{' || close == std::string_view::npos || close - i < 2 || close - i > 7)
      return std::nullopt;
    char32_t cp = 0;
    for (size_t k = i + 1; k < close; ++k) {
      char h = quote[k];
      if (h >= '0' && h <= '9') cp = cp * 16 + static_cast<char32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') cp = cp * 16 + static_cast<char32_t>(h - 'a' + 10);
      else return std::nullopt;
    }
    if (cp > 0x10FFFF) return std::nullopt;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i = close + 1;
    after_escape = true;
  }
  return out;
}
}  // namespace orvex::fuzz
