#include "settings/player.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

std::string compact(const Player& p) {
  json::Writer w;
  write_player(w, p);
  return w.take();
}

TEST(PlayerRecord, Reading) {
  struct Case {
    std::string in;
    std::optional<Player> want;  // none: the read fails with `error`
    std::string error;
  } cases[] = {
      {"{}", Player{0, "", std::nullopt}, ""},
      {R"({"id":7,"name":"A","avatar":null,"rank":{"x":[1,2]}})", Player{7, "A", std::nullopt}, ""},
      {R"({"avatar":"https://x/a.png","name":"Bo","id":9223372036854775807})",
       Player{9223372036854775807, "Bo", "https://x/a.png"}, ""},
      {R"({"id":-5})", Player{-5, "", std::nullopt}, ""},
      {R"({"id":1,"id":2})", std::nullopt, "duplicate field `id`"},
      {R"({"id":"7"})", std::nullopt, "invalid type: string \"7\", expected i64"},
      {R"({"id":7.0})", std::nullopt, "invalid type: floating point `7.0`, expected i64"},
      {R"({"id":7e0})", std::nullopt, "invalid type: floating point `7e0`, expected i64"},
      {R"({"id":null})", std::nullopt, "invalid type: null, expected i64"},
      {R"({"name":null})", std::nullopt, "invalid type: null, expected a string"},
      {"null", std::nullopt, "invalid type: null, expected struct Player"},
      {"\"x\"", std::nullopt, "invalid type: string \"x\", expected struct Player"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct Player"},
      {"3", std::nullopt, "invalid type: integer `3`, expected struct Player"},
  };
  for (const auto& c : cases) {
    auto got = read_player(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().full_text();
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().full_text(), c.error) << c.in;
    }
  }
}

TEST(PlayerRecord, SettingsMemberTakesNull) {
  auto none = read_settings_player(*json::parse("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = read_settings_player(*json::parse(R"({"id":3,"name":"C"})"));
  ASSERT_TRUE(some);
  EXPECT_EQ(**some, (Player{3, "C", std::nullopt}));
  auto bad = read_settings_player(*json::parse("[]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), "invalid type: sequence, expected struct Player");
}

TEST(PlayerRecord, Writing) {
  struct Case {
    Player p;
    std::string want;
  } cases[] = {
      {{}, R"({"id":0,"name":"","avatar":null})"},
      {{-5, "A \"q\"\n", "u"}, R"({"id":-5,"name":"A \"q\"\n","avatar":"u"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.p), c.want);
    auto back = read_player(compact(c.p));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.p);
  }
}

}  // namespace
}  // namespace orvex
