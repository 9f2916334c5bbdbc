#include "base/text.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstring>
#include <vector>

namespace orvex {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r x \x0B\x0C", "x"},
      {"\u00A0\u3000x\u2028\u205F", "x"},
      {"\u200Bx", "\u200Bx"},  // zero width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"\xFF  ", "\xFF"},  // invalid bytes are kept, blanks after them trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, FindsWhiteSpaceAnywhere) {
  EXPECT_TRUE(contains_white_space("a\u00a0b"));
  EXPECT_TRUE(contains_white_space("\xFF\u0085"));
  EXPECT_TRUE(contains_white_space("x "));
  EXPECT_FALSE(contains_white_space("a\u200Bb\xC2"));
  EXPECT_FALSE(contains_white_space(""));
}

TEST(Text, Utf8ValidationAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9", true, "\xC3\xA9"},
      {"a\xFF" "b", false, "a\uFFFD" "b"},
      {"\xE2\x82", false, "\uFFFD"},            // truncated sequence: one replacement
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},       // overlong
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

std::string repeated(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// A text, how many characters of each end its quote keeps, and the quote.
struct QuoteCase {
  const char* what;
  std::string in;
  size_t ends;
  std::string out;
};

// A quote of outside text keeps its ends, whole characters only, however long the text.
TEST(Text, QuotesOfLongTextsKeepTheirEnds) {
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", face = "\xF0\x9F\x98\x80";
  const QuoteCase cases[] = {
      {"empty", "", 3, ""},
      {"as long as both ends and one more", "abcdefg", 3, "abcdefg"},
      {"one more than that", "abcdefgh", 3, "abc\u2026fgh"},
      {"multi-byte characters are counted once", repeated(e_acute, 7), 3, repeated(e_acute, 7)},
      {"and never cut", "x" + e_acute + euro + face + face + euro + e_acute + "y", 3,
       "x" + e_acute + euro + "\u2026" + euro + e_acute + "y"},
      {"bytes of a broken sequence stay together", "\xE2\x82" "abcde" "\xF0\x9F\x98", 1, "\xE2\x82\u2026\xF0\x9F\x98"},
      {"stray bytes count one each", repeated("\x80", 9), 4, repeated("\x80", 9)},
      {"stray bytes beyond that", repeated("\x80", 10), 4, repeated("\x80", 4) + "\u2026" + repeated("\x80", 4)},
      {"the usual ends", std::string(50, 'a') + std::string(5000, '-') + std::string(50, 'z'), kQuotedEndChars,
       std::string(40, 'a') + "\u2026" + std::string(40, 'z')},
      {"a NUL is a character", std::string("a\0b\0c", 5), 1, std::string("a\u2026c")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quote_ends(c.in, c.ends), c.out);
  }
}

// Nothing in a quote turns the message around it (a bidirectional control or mark) or joins the
// text before it (a combining mark where an end begins): such characters are shown escaped.
TEST(Text, QuotesShowWhatWouldChangeTheMessageEscaped) {
  const QuoteCase cases[] = {
      {"embeddings and overrides", "a\u202ab\u202bc\u202cd\u202de\u202ef", 40,
       R"(a\u{202a}b\u{202b}c\u{202c}d\u{202d}e\u{202e}f)"},
      {"isolates", "a\u2066b\u2067c\u2068d\u2069e", 40, R"(a\u{2066}b\u{2067}c\u{2068}d\u{2069}e)"},
      {"marks", "\u200ea\u200fb\u061c", 40, R"(\u{200e}a\u{200f}b\u{61c})"},
      {"beside their neighbours", "\u2065\u2066\u2069\u206a\u2029\u202a\u202e\u202f", 40,
       "\u2065\\u{2066}\\u{2069}\u206a\u2029\\u{202a}\\u{202e}\u202f"},
      {"in both ends", "\u202e" + std::string(10, 'x') + "\u2067", 3, R"(\u{202e}xx…xx\u{2067})"},
      {"left out with the middle", "abc\u202edef", 1, "a…f"},
      {"a combining mark that begins the text", "\u0301abc", 40, R"(\u{301}abc)"},
      {"or the last end", "abcdef\u0301yz", 3, R"(abc…\u{301}yz)"},
      {"but not one inside", "e\u0301\u0301" + std::string(9, '-') + "e\u0301", 3, "e\u0301\u0301…-e\u0301"},
      {"each of a run", "\u0301\u0302\u0303a\u0301", 40, R"(\u{301}\u{302}\u{303}a)" "\u0301"},
      {"each of a run the last end begins with", "abcdef\u0301\u0302z", 3, R"(abc…\u{301}\u{302}z)"},
      {"a mark after an escaped control", "a\u202e\u0301\u0302b", 40, R"(a\u{202e}\u{301}\u{302}b)"},
      {"a backslash", "a\\b", 40, R"(a\\b)"},
      {"an escape spelt out", R"(a\u{202e}b)", 40, R"(a\\u{202e}b)"},
      {"a backslash before an escape", "\\\u202e", 40, R"(\\\u{202e})"},
      {"a spacing mark", "\u0903x", 40, R"(\u{903}x)"},
      {"an enclosing mark", "\u20ddx", 40, R"(\u{20dd}x)"},
      {"a mark above U+FFFF", "\U0001d165x", 40, R"(\u{1d165}x)"},
      {"a variation selector", "\U000e0100x", 40, R"(\u{e0100}x)"},
      {"the letters around the first run", "\u02ffx", 40, "\u02ffx"},
      {"after the last run", "\U000e01f0x", 40, "\U000e01f0x"},
      {"broken bytes stay as they are", "\xcc" "\xe2\x80", 40, "\xcc" "\xe2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quote_ends(c.in, c.ends), c.out);
  }
  // A caller's literal escapes its own characters; the quote's escapes stand as they are.
  auto literal = [](std::string& out, std::string_view character) {
    if (character == "\"" || character == "\\") out += '\\';
    out.append(character);
  };
  EXPECT_EQ(quote_ends("\u0301a\"\\" + std::string(10, 'x') + "\u0300\"\\\u202e", 4, literal),
            R"(\u{301}a\"\\…\u{300}\"\\\u{202e})");
}

// The table of combining marks is Unicode 16.0's, as the system's GLib and ICU know it: a code
// point is compared where 16.0 had already assigned it and the library knows it, so a system of an
// older or newer Unicode checks all that it shares with ours.
TEST(Text, CombiningMarksAreUnicodesGeneralCategoryM) {
  const UVersionInfo ours = {16, 0, 0, 0};
  std::vector<char32_t> differ;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    if (age[0] == 0 || std::memcmp(age, ours, sizeof age) > 0) continue;
    bool mark = is_combining_mark(c);
    bool icu = (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
    bool glib_knows = g_unichar_type(c) != G_UNICODE_UNASSIGNED;
    if (mark != icu || (glib_knows && mark != static_cast<bool>(g_unichar_ismark(c))))
      differ.push_back(c);
  }
  EXPECT_TRUE(differ.empty()) << differ.size() << " differ, the first U+" << std::hex
                              << static_cast<uint32_t>(differ.empty() ? 0 : differ.front());
  // Marks new in 16.0, whatever Unicode the system knows, and their neighbours.
  for (char32_t c : {0x0897u, 0x10D69u, 0x10EFCu, 0x113B8u, 0x113E2u, 0x11F5Au, 0x1611Eu, 0x1612Fu,
                     0x1E5EEu, 0x1E5EFu})
    EXPECT_TRUE(is_combining_mark(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : {0x0896u, 0x10D68u, 0x10EFBu, 0x113B7u, 0x113E3u, 0x11F5Bu, 0x1611Du, 0x16130u,
                     0x1E5EDu, 0x1E5F0u})
    EXPECT_FALSE(is_combining_mark(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : {0x061Cu, 0x200Eu, 0x200Fu, 0x202Au, 0x202Eu, 0x2066u, 0x2069u}) EXPECT_TRUE(is_bidi_control(c));
  for (char32_t c : {0x061Bu, 0x200Du, 0x2010u, 0x2029u, 0x202Fu, 0x2065u, 0x206Au}) EXPECT_FALSE(is_bidi_control(c));
}

TEST(Text, Utf16UnitsAreWhatWindowsCounts) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units("\xC3\xA9\xE2\x82\xAC"), 2u);    // two and three bytes: one unit each
  EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80" "a"), 3u);     // above U+FFFF: a surrogate pair
  EXPECT_EQ(utf16_units("\xE2\x82" "a\xFF"), 4u);          // each byte of a broken sequence
}

TEST(Text, FirstCharactersAreWholeCharacters) {
  EXPECT_EQ(first_chars("abc", 5), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_EQ(first_chars("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars("\xE2\x82" "ab", 1), "\xE2\x82");
}

TEST(Text, AsciiCase) {
  EXPECT_EQ(ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_TRUE(equals_ignore_ascii_case("JOIN", "join"));
  EXPECT_FALSE(equals_ignore_ascii_case("join", "joins"));
  EXPECT_TRUE(ends_with_ignore_ascii_case("dump.MDMP", ".mdmp"));
}

}  // namespace
}  // namespace orvex
