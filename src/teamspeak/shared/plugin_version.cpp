#include "teamspeak/shared/plugin_version.h"

#include <algorithm>
#include <string_view>

namespace orvex::radio {
namespace {

constexpr std::string_view kPrefix = ORVEX_RADIO_VERSION_MARKER_PREFIX;
constexpr std::size_t kMaxVersionText = 31;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// An unsigned decimal that fits 64 bits, with an optional leading plus.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<PluginVersion> read_radio_plugin_version(std::span<const std::uint8_t> bytes) {
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (data.size() < kPrefix.size()) return std::nullopt;
  auto at = data.find(kPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  auto after = data.substr(at + kPrefix.size());
  auto window = after.substr(0, kMaxVersionText + 1);
  auto nul = window.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  auto text = window.substr(0, nul);
  if (!valid_utf8(text)) return std::nullopt;

  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto piece = text.substr(0, dot);
    auto number = read_number(piece);
    if (!number) return std::nullopt;
    parts[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return PluginVersion{parts[0], parts[1], parts[2]};
}

}  // namespace orvex::radio
