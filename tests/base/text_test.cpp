#include "base/text.h"

#include <gtest/gtest.h>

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

TEST(Text, AsciiCase) {
  EXPECT_EQ(ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_TRUE(equals_ignore_ascii_case("JOIN", "join"));
  EXPECT_FALSE(equals_ignore_ascii_case("join", "joins"));
  EXPECT_TRUE(ends_with_ignore_ascii_case("dump.MDMP", ".mdmp"));
}

}  // namespace
}  // namespace orvex
