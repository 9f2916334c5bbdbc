#pragma once
// What a browser sign-in needs with a proof key: random tokens, the S256 challenge,
// the sign-in link and the callback's form-encoded query.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

// base64url without padding.
std::string base64url(std::span<const unsigned char> bytes);
// n bytes of the system's random source, base64url-encoded.
Result<std::string> random_url_token(size_t n);
// base64url of SHA-256 of the verifier.
std::string code_challenge(std::string_view verifier);

// The application/x-www-form-urlencoded byte serializer of the WHATWG URL Standard.
std::string form_urlencode(std::string_view s);
// Decodes a query of name=value pairs; a repeated name keeps its last value.
std::map<std::string, std::string> parse_form_query(std::string_view query);

// {base}/api/launcher/v1/auth/sso?redirect_uri=...&code_challenge=...&code_challenge_method=S256&state=...
std::string sign_in_link(std::string_view base, uint16_t port, std::string_view challenge,
                         std::string_view state);

}  // namespace orvex
