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
// Decodes one UTF-8 sequence at s[i] into *cp; returns its length, or 0 when invalid (then *bad
// holds the length of the invalid maximal subpart, at least 1).
size_t decode_utf8(std::string_view s, size_t i, char32_t* cp, size_t* bad);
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
// Characters that would change how the message around them reads are shown escaped as
// "\u{202e}" (their code point in lower-case hexadecimal): a bidirectional control or mark
// anywhere, which could show the message reversed, and each combining mark where an end begins
// or after an escape, which would join the character before it, the "…" or the escape. A
// backslash is shown as "\\", so text that spells an escape out never reads as one.
std::string quote_ends(std::string_view s, size_t ends = kQuotedEndChars);

// Writes a character (its bytes, or those of a broken sequence) that a quote shows as it is.
using QuotedCharWriter = void (*)(std::string& out, std::string_view character);

// As quote_ends, with each character it doesn't escape written by `plain`, a backslash too: for
// a quote inside a string literal that escapes its own characters.
std::string quote_ends(std::string_view s, size_t ends, QuotedCharWriter plain);

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
bool is_bidi_control(char32_t c);
// General category M (Mn, Mc, Me), as of Unicode 16.0.
bool is_combining_mark(char32_t c);

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix);

bool contains_nul(std::string_view s);

}  // namespace orvex
