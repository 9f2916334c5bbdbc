#include "api/address.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text.h"

namespace orvex {
namespace {

constexpr std::string_view kHttpsOnly = "the address must start with https://";

std::string parser_failure(CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
    case CURLUE_NO_HOST: return "empty host";
    case CURLUE_BAD_HOSTNAME: return "invalid domain character";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_MALFORMED_INPUT: return "invalid URL";
    default: return ascii_lower(curl_url_strerror(code));
  }
}

// Where a space or control byte lies, in our words: the parser refuses them, naming the part
// differently from one version to the next (or not at all).
std::string_view control_failure(std::string_view address) {
  size_t at = 0;
  while (at < address.size() && static_cast<unsigned char>(address[at]) > 0x20 &&
         address[at] != 0x7f)
    ++at;
  if (at == address.size()) return {};
  size_t authority = address.find("://") + 3;
  size_t authority_end = std::min(address.find_first_of("/?#", authority), address.size());
  if (at < authority || at >= authority_end) return "invalid character";
  std::string_view a = address.substr(authority, authority_end - authority);
  size_t at_sign = a.rfind('@');
  size_t host = at_sign == std::string_view::npos ? 0 : at_sign + 1;
  at -= authority;
  if (at < host) return "invalid character";
  size_t port = a.find(':', a[host] == '[' ? std::min(a.find(']', host), a.size()) : host);
  if (port != std::string_view::npos && at > port) return "invalid port number";
  return "invalid domain character";
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStr {
  char* p = nullptr;
  ~CurlStr() { curl_free(p); }
};

}  // namespace

Error invalid_address_error(std::string parser_failure_text) {
  return Error(std::move(parser_failure_text)).context("that isn't a valid web address");
}

bool is_loopback_host(std::string_view host) {
  std::string h = ascii_lower(host);
  if (h == "localhost") return true;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

Result<std::string> normalize_community_address(std::string_view typed) {
  // Slashes and white space come off the end in any mix: taking off one kind only could leave
  // the other at the end, and the stored address would change when it is read back.
  std::string_view t = trim_start(typed);
  for (size_t before = t.size() + 1; t.size() != before;) {
    before = t.size();
    t = trim_end(t);
    while (t.ends_with('/')) t.remove_suffix(1);
  }
  if (t.empty()) return fail("enter your community's Orvex address");
  // The parser would stop at a NUL byte and check only the text before it.
  if (contains_nul(t)) return fail(invalid_address_error("invalid character"));
  // Trimming reads characters: bytes that are none would be trimmed differently next time.
  if (!is_valid_utf8(t)) return fail(invalid_address_error("invalid UTF-8"));
  std::string address = t.find("://") != std::string_view::npos ? std::string(t) : "https://" + std::string(t);

  if (auto failure = control_failure(address); !failure.empty())
    return fail(invalid_address_error(std::string(failure)));

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail(invalid_address_error("out of memory"));
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(invalid_address_error(parser_failure(rc)));

  CurlStr scheme, host;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || !scheme.p)
    return fail(std::string(kHttpsOnly));
  if (curl_url_get(url.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !host.p || !*host.p)
    return fail(std::string(kHttpsOnly));
  // A web address parser refuses white space in a host; this one lets Unicode blanks through.
  if (contains_white_space(host.p)) return fail(invalid_address_error("invalid domain character"));
  std::string s = ascii_lower(scheme.p);
  if (s == "https") return address;
  // Plain http would carry the token and the sign-in code in clear: only on this machine.
  if (s == "http" && is_loopback_host(host.p)) return address;
  return fail(std::string(kHttpsOnly));
}

}  // namespace orvex
