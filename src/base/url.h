#pragma once
// The small part of URL parsing the launcher needs: the scheme, the host and path, and the
// query of an absolute URL, following the WHATWG URL rules where they decide acceptance.

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

struct Url {
  std::string scheme;  // lower-cased
  std::optional<std::string> host;  // present when the URL has an authority ("//")
  std::string path;
  std::optional<std::string> query;  // without the "?"
  // The URL's text with the scheme lower-cased and the stripped characters removed.
  std::string text;
};

// None when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

// Decodes percent escapes (bad escapes stay as they are); with `plus_is_blank` "+" is a blank.
std::string percent_decode(std::string_view s, bool plus_is_blank = false);

// Decodes form data: "+" is a blank and percent escapes are decoded (bad escapes stay as they are).
std::string form_decode(std::string_view s);

}  // namespace orvex
