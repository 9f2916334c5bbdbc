#include "api/address.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

struct Case {
  std::string typed;
  std::string expected;  // the address, or the whole error text
  bool ok;
};

TEST(CommunityAddress, Normalisation) {
  const std::vector<Case> cases = {
      {"orvex.sorvik.example", "https://orvex.sorvik.example", true},
      {"\u00a0\u3000 orvex.sorvik.example//\u2003\t\n", "https://orvex.sorvik.example", true},
      {"https://orvex.sorvik.example///", "https://orvex.sorvik.example", true},
      {"HTTPS://Orvex.Sorvik.Example", "HTTPS://Orvex.Sorvik.Example", true},
      {"https://panel.example:8443/community/x/", "https://panel.example:8443/community/x", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"http://127.4.5.6", "http://127.4.5.6", true},
      {"http://localhost:3000/", "http://localhost:3000", true},
      {"HTTP://LocalHost", "HTTP://LocalHost", true},
      {"http://[::1]:9000", "http://[::1]:9000", true},
      {"http://127.1", "http://127.1", true},
      {"https://m\u00fcnchen.example", "https://m\u00fcnchen.example", true},
      // A space or control byte is named by where it lies, whatever the parser's version says.
      {"https://a b.example", "that isn't a valid web address: invalid domain character", false},
      {"https://a\tb.example", "that isn't a valid web address: invalid domain character", false},
      {"https:// orvex.example", "that isn't a valid web address: invalid domain character", false},
      {"orvex.example /x", "that isn't a valid web address: invalid domain character", false},
      {"https://u@a\x7f"
       "b.example",
       "that isn't a valid web address: invalid domain character", false},
      {"https://[::1 ]:80", "that isn't a valid web address: invalid domain character", false},
      {"https://orvex.example:8 0", "that isn't a valid web address: invalid port number", false},
      {"https://[::1]:8\x01", "that isn't a valid web address: invalid port number", false},
      {"https://a b@orvex.example", "that isn't a valid web address: invalid character", false},
      {"https://orvex.example/a b", "that isn't a valid web address: invalid character", false},
      {"https://orvex.example/a\x1f", "that isn't a valid web address: invalid character", false},
      {"https://orvex.example?a b", "that isn't a valid web address: invalid character", false},
      {"https://orvex.example#a b", "that isn't a valid web address: invalid character", false},
      {"https\x01://orvex.example", "that isn't a valid web address: invalid character", false},
      {"http://orvex.sorvik.example", "the address must start with https://", false},
      {"http://128.0.0.1", "the address must start with https://", false},
      {"http://localhost.evil.example", "the address must start with https://", false},
      {"ftp://files.example", "the address must start with https://", false},
      // Trailing slashes and white space are removed in any mix.
      {"orvex.example/\u00a0/", "https://orvex.example", true},
      {"orvex.example/\u0085/ /\u3000", "https://orvex.example", true},
      {"https://orvex.example/a\u00a0b/", "https://orvex.example/a\u00a0b", true},
      {"4@\u00a0/", "that isn't a valid web address: empty host", false},
      {"\xbf\xc2\x85/", "that isn't a valid web address: invalid UTF-8", false},
      {"https://orvex.example/\xff", "that isn't a valid web address: invalid UTF-8", false},
      {"https://a\u00a0b.example", "that isn't a valid web address: invalid domain character",
       false},
      {"https://\u3000@orvex.example", "https://\u3000@orvex.example", true},
      {"", "enter your community's Orvex address", false},
      {"  /// \u00a0", "enter your community's Orvex address", false},
      {"panel.example:99999", "that isn't a valid web address: invalid port number", false},
      {"panel.example:12ab", "that isn't a valid web address: invalid port number", false},
      {"https://:443", "that isn't a valid web address: empty host", false},
      {std::string("https://a.example\0.evil", 24),
       "that isn't a valid web address: invalid character", false},
      {std::string("http://127.0.0.1\0@evil.example", 31),
       "that isn't a valid web address: invalid character", false},
  };
  for (const auto& c : cases) {
    auto r = normalize_community_address(c.typed);
    if (c.ok) {
      ASSERT_TRUE(r) << c.typed << ": " << r.error().full_text();
      EXPECT_EQ(*r, c.expected) << c.typed;
    } else {
      ASSERT_FALSE(r) << c.typed << " gave " << *r;
      EXPECT_EQ(r.error().full_text(), c.expected) << c.typed;
    }
  }
}

// What the launcher accepts it must accept again unchanged: the stored address is checked
// once more each time it is read back.
TEST(CommunityAddress, AnAcceptedAddressNormalisesToItself) {
  const std::vector<std::string> typed = {
      "orvex.example/\u00a0/",
      "orvex.example/\u0085/",
      "orvex.example/ \u2003/ /",
      "orvex.example/path\u00a0x/",
      "4@\u00a0/",
      "\xbf\xc2\x85/",
      "https://orvex.example/\xff/",
      "https://a\u00a0b.example",
      "https://a\u2028.example/x",
      "https://\u3000@orvex.example",
  };
  for (const auto& t : typed) {
    auto once = normalize_community_address(t);
    if (!once) continue;
    auto twice = normalize_community_address(*once);
    ASSERT_TRUE(twice) << t << " gave " << *once << ", then " << twice.error().full_text();
    EXPECT_EQ(*twice, *once) << t;
  }
}

TEST(CommunityAddress, InvalidAddressErrorKeepsItsCause) {
  Error e = invalid_address_error("empty host");
  EXPECT_EQ(e.text(), "that isn't a valid web address");
  EXPECT_EQ(e.full_text(), "that isn't a valid web address: empty host");
}

}  // namespace
}  // namespace orvex
