#include "base/text.h"

#include <cstdint>

namespace orvex {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid
// (then *bad holds the length of the invalid maximal subpart, at least 1).
size_t decode_utf8(std::string_view s, size_t i, char32_t* cp, size_t* bad) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) {
      *bad = k;
      return 0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  *cp = c;
  return len;
}

// The bytes of the character at s[i]: a UTF-8 sequence, or the invalid part of one.
size_t char_length(std::string_view s, size_t i) {
  char32_t cp = 0;
  size_t bad = 0;
  size_t n = decode_utf8(s, i, &cp, &bad);
  return n ? n : bad;
}

// Where the character after the first `n` characters from `from` starts.
size_t skip_chars(std::string_view s, size_t from, size_t n) {
  while (n > 0 && from < s.size()) {
    from += char_length(s, from);
    --n;
  }
  return from;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t bad;
    size_t n = decode_utf8(s, i, &cp, &bad);
    if (n == 0 || !is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward so that multi-byte characters are decoded correctly.
  size_t end = 0, i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t bad;
    size_t n = decode_utf8(s, i, &cp, &bad);
    if (n == 0) {
      i += bad;
      end = i;
      continue;
    }
    i += n;
    if (!is_white_space(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

namespace {

// Whether `stop` holds for some code point of `s`, or for an invalid sequence (`valid` false).
template <class Stop>
bool any_code_point(std::string_view s, Stop stop) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t bad;
    size_t n = decode_utf8(s, i, &cp, &bad);
    if (n == 0) {
      if (stop(U'\0', false)) return true;
      i += bad;
      continue;
    }
    if (stop(cp, true)) return true;
    i += n;
  }
  return false;
}

}  // namespace

bool contains_white_space(std::string_view s) {
  return any_code_point(s, [](char32_t cp, bool valid) { return valid && is_white_space(cp); });
}

bool is_valid_utf8(std::string_view s) {
  return !any_code_point(s, [](char32_t, bool valid) { return !valid; });
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t bad;
    size_t n = decode_utf8(s, i, &cp, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         equals_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

bool contains_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

size_t utf16_units(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t bad = 0;
    size_t n = decode_utf8(s, i, &cp, &bad);
    units += n == 4 ? 2 : n ? 1 : bad;
    i += n ? n : bad;
  }
  return units;
}

std::string_view first_chars(std::string_view s, size_t limit) { return s.substr(0, skip_chars(s, 0, limit)); }

std::string quote_ends(std::string_view s, size_t ends) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); i += char_length(s, i)) ++chars;
  if (chars <= 2 * ends + 1) return std::string(s);
  size_t head = skip_chars(s, 0, ends);
  size_t tail = skip_chars(s, head, chars - 2 * ends);
  std::string out;
  out.reserve(head + 3 + (s.size() - tail));
  out.append(s.substr(0, head)).append("\u2026").append(s.substr(tail));
  return out;
}

}  // namespace orvex
