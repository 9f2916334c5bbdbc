#include "state/join_link_record.h"

#include <gtest/gtest.h>

#include "base/url.h"

namespace orvex {
namespace {

using O = std::optional<std::string>;
const O none;

TEST(ParseJoinLink, Cases) {
  struct Case {
    std::string text;
    std::optional<JoinLink> link;
  };
  const std::string v200(200, 'a'), v201(201, 'b');
  const Case cases[] = {
      {"  orvex://join?server=42 \n", JoinLink{none, "42", none}},
      {"orvex://join?session=AbC&community=Foo.Example", JoinLink{"AbC", none, "foo.example"}},
      {"orvex://join?community=x", std::nullopt},
      {"orvex://join?server=+42+", JoinLink{none, "42", none}},
      {"orvex://join?server=&server=7", JoinLink{none, "7", none}},
      {"orvex://join?server=7&server=", JoinLink{none, "7", none}},
      {"orvex://join?server=7&server=8", JoinLink{none, "8", none}},
      {"orvex://join?server=" + v200, JoinLink{none, v200, none}},
      {"orvex://join?server=" + v201, std::nullopt},
      {"orvex://join?server=1&session=" + v201, JoinLink{none, "1", none}},
      {"orvex://other?server=1", std::nullopt},
      {"https://join?server=1", std::nullopt},
      {"https://example.com/join?server=1", std::nullopt},
      {"ORVEX://JOIN?server=1", JoinLink{none, "1", none}},
      {"orvex:join?server=1", JoinLink{none, "1", none}},
      {"orvex:/join/?server=1", JoinLink{none, "1", none}},
      {"orvex:///join?server=1", JoinLink{none, "1", none}},
      {"orvex://join/?server=1&&unknown=2&", JoinLink{none, "1", none}},
      {"orvex://join/x?server=1", JoinLink{none, "1", none}},  // the host decides; the path is not looked at
      {"orvex://x/join?server=1", std::nullopt},
      {"orvex://join", std::nullopt},
      {"orvex://open", std::nullopt},
      {"orvex://join?server=Main%20Server&community=ABC%2Eexample", JoinLink{none, "Main Server", "abc.example"}},
      {"orvex://join?server", std::nullopt},
      {"orvex://join?Server=1", std::nullopt},
      {"orvex://join?server=%E2%80%8312%E2%80%83", JoinLink{none, "12", none}},  // em spaces trimmed
      {"orvex://join?session=s1#server=2", JoinLink{"s1", none, none}},
      {"orvex://join?server=a=b", JoinLink{none, "a=b", none}},
      {"not a link", std::nullopt},
      {"", std::nullopt},
      {"/usr/bin/orvex-launcher", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_join_link(c.text), c.link) << c.text;
}

TEST(JoinLinkJson, WritesAllThreeKeysInOrder) {
  EXPECT_EQ(join_link_json({none, "12", none}), R"({"session":null,"server":"12","community":null})");
  EXPECT_EQ(join_link_json({"a\"b", "x", "c.example"}), R"({"session":"a\"b","server":"x","community":"c.example"})");
}

TEST(JoinLinkJson, Reader) {
  struct Case {
    std::string text;
    std::optional<JoinLink> link;
    std::string error;
  };
  const Case cases[] = {
      {R"({})", JoinLink{}, ""},
      {R"({"session":null,"server":"12","community":null,"extra":[1]})", JoinLink{none, "12", none}, ""},
      {R"(["s","t","c"])", JoinLink{"s", "t", "c"}, ""},
      {R"({"community":"a","community":"b"})", std::nullopt, "duplicate field `community`"},
      {R"({"server":12})", std::nullopt, "invalid type: integer `12`, expected a string"},
      {R"("orvex://join?server=1")", std::nullopt,
       "invalid type: string \"orvex://join?server=1\", expected struct JoinLink"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct JoinLink"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v);
    JoinLink link;
    auto r = read_join_link(*v, link);
    if (c.link) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().full_text();
      EXPECT_EQ(link, *c.link) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full_text(), c.error);
    }
  }
  // What the writer writes, the reader reads back.
  JoinLink original{"s", none, "c"};
  auto v = json::parse(join_link_json(original));
  JoinLink back;
  ASSERT_TRUE(read_join_link(*v, back));
  EXPECT_EQ(back, original);
}

TEST(ParseUrl, AcceptsAbsoluteUrlsOnly) {
  struct Case {
    std::string text;
    bool ok;
    std::string scheme;
  };
  const Case cases[] = {
      {"https://example.com/x", true, "https"},
      {"HTTPS://Example.com", true, "https"},
      {"http://127.0.0.1:8080/a?b#c", true, "http"},
      {"steam://run/107410", true, "steam"},
      {"steam:run", true, "steam"},
      {"mailto:someone@example.com", true, "mailto"},
      {"ftp://example.com", true, "ftp"},
      {"https://", false, ""},
      {"https://exa mple.com", false, ""},
      {"https://example.com:99999", false, ""},
      {"https://example.com:8x", false, ""},
      {"https://[::1]:443/", true, "https"},
      {"example.com", false, ""},
      {"/home/you", false, ""},
      {"1http://x", false, ""},
      {"", false, ""},
      {"orvex://jo in", false, ""},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.text);
    EXPECT_EQ(u.has_value(), c.ok) << c.text;
    if (u && c.ok) {
      EXPECT_EQ(u->scheme, c.scheme) << c.text;
    }
  }
  auto u = parse_url(" \tORVEX://JOIN?server=1 ");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, "orvex://JOIN?server=1");
}

}  // namespace
}  // namespace orvex
