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
      {"https://a b.example", "that isn't a valid web address: invalid domain character", false},
      {"http://orvex.sorvik.example", "the address must start with https://", false},
      {"http://128.0.0.1", "the address must start with https://", false},
      {"http://localhost.evil.example", "the address must start with https://", false},
      {"ftp://files.example", "the address must start with https://", false},
      {"", "enter your community's Orvex address", false},
      {"  /// \u00a0", "enter your community's Orvex address", false},
      {"panel.example:99999", "that isn't a valid web address: invalid port number", false},
      {"panel.example:12ab", "that isn't a valid web address: invalid port number", false},
      {"https://:443", "that isn't a valid web address: empty host", false},
      {std::string("https://a.example\0.evil", 24), "that isn't a valid web address: invalid character", false},
      {std::string("http://127.0.0.1\0@evil.example", 31), "that isn't a valid web address: invalid character",
       false},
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

TEST(CommunityAddress, InvalidAddressErrorKeepsItsCause) {
  Error e = invalid_address_error("empty host");
  EXPECT_EQ(e.text(), "that isn't a valid web address");
  EXPECT_EQ(e.full_text(), "that isn't a valid web address: empty host");
}

}  // namespace
}  // namespace orvex
