#include "base/url.h"

#include <charconv>

#include "base/text.h"

namespace orvex {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


bool valid_port(std::string_view port) {
  if (port.empty()) return true;
  unsigned value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

bool valid_ipv6(std::string_view inner) {
  if (inner.empty()) return false;
  for (char c : inner)
    if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return false;
  return inner.find(':') != std::string_view::npos;
}

// Splits an authority into its host, checking the port and the host's characters.
std::optional<std::string> parse_authority(std::string_view authority, bool special) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    if (!valid_ipv6(host.substr(1, close - 1))) return std::nullopt;
    host = host.substr(0, close + 1);
    if (!valid_port(port)) return std::nullopt;
    return std::string(host);
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!valid_port(port)) return std::nullopt;
  if (special) {
    std::string decoded = percent_decode(host, false);
    if (decoded.empty()) return std::nullopt;
    for (unsigned char c : decoded)
      if (forbidden_domain_char(c)) return std::nullopt;
    if (!is_valid_utf8(decoded)) return std::nullopt;
    return ascii_lower(decoded);
  }
  for (unsigned char c : host)
    if (forbidden_host_char(c)) return std::nullopt;
  return std::string(host);
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string form_decode(std::string_view s) { return utf8_lossy(percent_decode(s, true)); }

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and blanks go; tabs and line breaks anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  s.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);

  if (s.empty() || !is_alpha(s.front())) return std::nullopt;
  size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;

  Url url;
  url.scheme = ascii_lower(std::string_view(s).substr(0, colon));
  std::string_view rest = std::string_view(s).substr(colon + 1);
  bool special = is_special(url.scheme);

  // The fragment plays no part here.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view before_query = rest;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    before_query = rest.substr(0, q);
  }

  if (special && url.scheme != "file") {
    size_t skip = 0;
    while (skip < before_query.size() && (before_query[skip] == '/' || before_query[skip] == '\\')) ++skip;
    std::string_view after = before_query.substr(skip);
    size_t end = after.find_first_of("/\\");
    auto host = parse_authority(after.substr(0, end), true);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    url.path = end == std::string_view::npos ? "/" : std::string(after.substr(end));
  } else if (before_query.starts_with("//")) {
    std::string_view after = before_query.substr(2);
    size_t end = after.find('/');
    auto host = parse_authority(after.substr(0, end), false);
    if (!host) return std::nullopt;
    if (!host->empty()) url.host = std::move(*host);
    url.path = end == std::string_view::npos ? "" : std::string(after.substr(end));
  } else {
    url.path = std::string(before_query);
  }
  url.text = url.scheme + std::string(std::string_view(s).substr(colon));
  return url;
}

}  // namespace orvex
