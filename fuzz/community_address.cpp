// The community address a player types.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "api/address.h"
#include "base/text.h"
#include "fuzz_target.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The address is a web address with an http or https scheme and a host of its own.
bool has_scheme_and_host(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
            (orvex::ascii_lower(scheme) == "https" || orvex::ascii_lower(scheme) == "http");
  curl_free(scheme);
  curl_free(host);
  return ok;
}

// The text without the ASCII blanks before it and the ASCII blanks and slashes after it, taken
// off byte by byte: what the player meant, read more simply than the launcher reads it.
std::string_view without_ascii_blanks_around(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  while (!text.empty() && blanks.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && (blanks.find(text.back()) != std::string_view::npos || text.back() == '/'))
    text.remove_suffix(1);
  return text;
}

bool same(const orvex::Result<std::string>& a, const orvex::Result<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error().full_text() == b.error().full_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto typed = orvex::fuzz::text_of(data, size);
  auto address = orvex::normalize_community_address(typed);
  // Blanks and slashes around an address change nothing, accepted or not: the web address
  // parser refuses an ASCII blank, so one left on would turn a good address into a refusal.
  if (!same(address, orvex::normalize_community_address(without_ascii_blanks_around(typed)))) __builtin_trap();
  if (!address) return 0;
  // The stored address is the base of every request: nothing around it, no "/" at its end.
  if (address->empty() || orvex::trim(*address) != *address || address->ends_with('/')) __builtin_trap();
  if (address->find("://") == std::string::npos || !has_scheme_and_host(*address)) __builtin_trap();
  // What it accepts it accepts again unchanged.
  auto again = orvex::normalize_community_address(*address);
  if (!again || *again != *address) __builtin_trap();
  return 0;
}
