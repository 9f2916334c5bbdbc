#pragma once
// Text helpers: Unicode White_Space trimming, UTF-8 checks and lossy decoding, shortening,
// ASCII case.

#include <string>
#include <string_view>

namespace orvex {

// Trims the Unicode White_Space characters at both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Whether any Unicode White_Space character stands anywhere in the text.
bool contains_white_space(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Each invalid sequence (its longest valid prefix) becomes U+FFFD.
std::string utf8_lossy(std::string_view s);

// Characters below are Unicode scalar values of UTF-8 text; a byte that isn't part of a valid
// sequence counts as one (with what belongs to its broken sequence), so no sequence is ever cut.

// The first `limit` characters, or the whole text when it is no longer.
std::string_view first_chars(std::string_view s, size_t limit);

// The UTF-16 code units Windows needs for the text: two for a character above U+FFFF, one for
// any other (and one for each byte of a broken sequence).
size_t utf16_units(std::string_view s);

// How many characters a quote of outside text keeps at each end.
inline constexpr size_t kQuotedEndChars = 40;

// Outside text of any length as a message quotes it: whole when it has at most
// 2 * `ends` + 1 characters, else its first and last `ends` characters with "…" between.
std::string quote_ends(std::string_view s, size_t ends = kQuotedEndChars);

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix);

bool contains_nul(std::string_view s);

}  // namespace orvex
