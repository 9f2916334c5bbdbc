#include "base/base64.h"

#include <fmt/format.h>

namespace orvex {
namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error invalid_symbol(std::string_view text, size_t offset) {
  return Error(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[offset]), offset));
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  // Symbols run up to the first "="; everything from there on must be "=".
  size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (size_t i = 0; i < symbols; ++i)
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0) return fail(invalid_symbol(text, i));
  for (size_t i = symbols; i < text.size(); ++i)
    if (text[i] != '=') {
      // A symbol after a pad: the pad stood where no pad may.
      return fail(invalid_symbol(text, symbols));
    }
  if (symbols % 4 == 1) return fail(fmt::format("Invalid input length: {}", symbols));
  size_t pads = text.size() - symbols;
  size_t want_pads = (4 - symbols % 4) % 4;
  if (pads != want_pads) return fail("Invalid padding");

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    size_t last = symbols - 1;
    return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace orvex
