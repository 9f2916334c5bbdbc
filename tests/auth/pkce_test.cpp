#include "auth/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace orvex {
namespace {

bool is_url_alphabet(std::string_view s) {
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

TEST(Pkce, TokensHaveTheirLengthsAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto verifier = random_url_token(32);
    auto state = random_url_token(16);
    ASSERT_TRUE(verifier && state);
    EXPECT_EQ(verifier->size(), 43u);
    EXPECT_EQ(state->size(), 22u);
    EXPECT_TRUE(is_url_alphabet(*verifier)) << *verifier;
    EXPECT_TRUE(is_url_alphabet(*state)) << *state;
    seen.insert(*verifier);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Pkce, ChallengeIsS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlHasNoPadding) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"},
                                         {"\xfb\xff", "-_8"}}) {
    EXPECT_EQ(base64url({reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()}), c.out);
  }
}

TEST(Pkce, LinkCarriesThePairsInOrder) {
  EXPECT_EQ(sign_in_link("https://c.example", 41234, "CH", "ST"),
            "https://c.example/api/launcher/v1/auth/sso?redirect_uri=http%3A%2F%2F127.0.0.1%3A41234"
            "%2Fcallback&code_challenge=CH&code_challenge_method=S256&state=ST");
}

TEST(Pkce, FormEncodingFollowsTheUrlStandard) {
  EXPECT_EQ(form_urlencode("a b*-._~é/"), "a+b*-._%7E%C3%A9%2F");
}

TEST(Pkce, QueryParsing) {
  auto m = parse_form_query("state=a&code=x+y%2Fz&state=b&&empty&bad=%zz%4");
  EXPECT_EQ(m["state"], "b");
  EXPECT_EQ(m["code"], "x y/z");
  EXPECT_EQ(m.count("empty"), 1u);
  EXPECT_EQ(m["empty"], "");
  EXPECT_EQ(m["bad"], "%zz%4");
  EXPECT_EQ(parse_form_query("k=%FF")["k"], "\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
}

}  // namespace
}  // namespace orvex
