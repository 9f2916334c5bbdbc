#include "app/args.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

struct Case {
  std::string command;
  std::vector<ArgDecl> decls;
  std::string args;
  std::string error;  // empty: accepted
};

std::string read_error(const Case& c) {
  auto v = json::parse(c.args);
  EXPECT_TRUE(v) << c.args;
  auto r = read_args(c.command, c.decls, *v);
  return r ? std::string() : r.error();
}

TEST(ReadArgs, RulesAndTexts) {
  const std::vector<ArgDecl> enabled{{"enabled", ArgKind::boolean}};
  const std::vector<ArgDecl> sync{{"serverId", ArgKind::i64}, {"verify", ArgKind::boolean}};
  const std::vector<ArgDecl> url{{"url", ArgKind::text}};
  const std::vector<ArgDecl> prefs{{"armaProfile", ArgKind::optional_text}, {"openTeamspeak", ArgKind::boolean}};
  const std::vector<ArgDecl> started{{"serverId", ArgKind::optional_i64}, {"report", ArgKind::boolean}};
  const std::vector<ArgDecl> mods{
      {"linked", ArgKind::text_list}, {"removeUnknown", ArgKind::boolean}, {"streams", ArgKind::optional_u8}};
  const std::vector<ArgDecl> options{{"options", ArgKind::launch_options}};
  const std::vector<ArgDecl> link{{"link", ArgKind::join_link}};
  const Case cases[] = {
      {"set_prefetch_missions", enabled, R"({"enabled":true})", ""},
      {"set_prefetch_missions", enabled, R"({"enabled":false,"other":[1,{"x":null}]})", ""},
      {"set_prefetch_missions", enabled, R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_prefetch_missions`: invalid type: string \"true\", expected a boolean"},
      {"set_prefetch_missions", enabled, R"({"enabled":1})",
       "invalid args `enabled` for command `set_prefetch_missions`: invalid type: integer `1`, expected a boolean"},
      {"set_prefetch_missions", enabled, R"({"enabled":null})",
       "invalid args `enabled` for command `set_prefetch_missions`: invalid type: null, expected a boolean"},
      {"set_prefetch_missions", enabled, R"({})",
       "invalid args `enabled` for command `set_prefetch_missions`: command set_prefetch_missions missing required "
       "key enabled"},
      {"set_prefetch_missions", enabled, R"([true])",
       "invalid args `enabled` for command `set_prefetch_missions`: command set_prefetch_missions missing required "
       "key enabled"},
      {"set_prefetch_missions", enabled, R"("enabled")",
       "invalid args `enabled` for command `set_prefetch_missions`: command set_prefetch_missions missing required "
       "key enabled"},
      {"set_prefetch_missions", enabled, R"({"Enabled":true})",
       "invalid args `enabled` for command `set_prefetch_missions`: command set_prefetch_missions missing required "
       "key enabled"},
      {"start_sync", sync, R"({"verify":true})",
       "invalid args `serverId` for command `start_sync`: command start_sync missing required key serverId"},
      {"start_sync", sync, R"({"serverId":-9223372036854775808,"verify":true})", ""},
      {"start_sync", sync, R"({"serverId":9223372036854775807,"verify":false})", ""},
      {"start_sync", sync, R"({"serverId":9223372036854775808,"verify":true})",
       "invalid args `serverId` for command `start_sync`: invalid value: integer `9223372036854775808`, expected i64"},
      {"start_sync", sync, R"({"serverId":1.5,"verify":true})",
       "invalid args `serverId` for command `start_sync`: invalid type: floating point `1.5`, expected i64"},
      {"start_sync", sync, R"({"serverId":"12","verify":true})",
       "invalid args `serverId` for command `start_sync`: invalid type: string \"12\", expected i64"},
      // The first failing argument in declaration order is the one reported.
      {"start_sync", sync, R"({"verify":"x","serverId":"y"})",
       "invalid args `serverId` for command `start_sync`: invalid type: string \"y\", expected i64"},
      {"start_sync", sync, R"({"serverId":12})",
       "invalid args `verify` for command `start_sync`: command start_sync missing required key verify"},
      {"open_url", url, R"({"url":null})",
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", url, R"({"url":5})",
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"set_launch_prefs", prefs, R"({"openTeamspeak":true})", ""},
      {"set_launch_prefs", prefs, R"({"armaProfile":null,"openTeamspeak":true})", ""},
      {"set_launch_prefs", prefs, R"({"armaProfile":false,"openTeamspeak":true})",
       "invalid args `armaProfile` for command `set_launch_prefs`: invalid type: boolean `false`, expected a string"},
      {"getting_started", started, R"({"serverId":null,"report":false})", ""},
      {"getting_started", started, R"({"report":false})", ""},
      {"getting_started", started, R"({"serverId":-5,"report":true})", ""},
      {"set_mod_prefs", mods, R"({"linked":[],"removeUnknown":false})", ""},
      {"set_mod_prefs", mods, R"({"linked":["a"],"removeUnknown":false,"streams":255})", ""},
      {"set_mod_prefs", mods, R"({"linked":[],"removeUnknown":false,"streams":300})",
       "invalid args `streams` for command `set_mod_prefs`: invalid value: integer `300`, expected u8"},
      {"set_mod_prefs", mods, R"({"linked":[],"removeUnknown":false,"streams":-1})",
       "invalid args `streams` for command `set_mod_prefs`: invalid value: integer `-1`, expected u8"},
      {"set_mod_prefs", mods, R"({"linked":[],"removeUnknown":false,"streams":-0})",
       "invalid args `streams` for command `set_mod_prefs`: invalid value: integer `-0`, expected u8"},
      {"set_mod_prefs", mods, R"({"linked":[1],"removeUnknown":false})",
       "invalid args `linked` for command `set_mod_prefs`: invalid type: integer `1`, expected a string"},
      {"set_mod_prefs", mods, R"({"linked":"a","removeUnknown":false})",
       "invalid args `linked` for command `set_mod_prefs`: invalid type: string \"a\", expected a sequence"},
      {"set_launch_options", options, R"({"options":{}})", ""},
      {"set_launch_options", options, R"({"options":{"window":"yes"}})",
       "invalid args `options` for command `set_launch_options`: invalid type: string \"yes\", expected a boolean"},
      {"set_launch_options", options, R"({"options":null})",
       "invalid args `options` for command `set_launch_options`: invalid type: null, expected struct LaunchOptions"},
      {"resolve_join_link", link, R"({"link":{"server":"12"}})", ""},
      {"resolve_join_link", link, R"({"link":{"server":"1","server":"2"}})",
       "invalid args `link` for command `resolve_join_link`: duplicate field `server`"},
      {"resolve_join_link", link, R"({"link":7})",
       "invalid args `link` for command `resolve_join_link`: invalid type: integer `7`, expected struct JoinLink"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c), c.error) << c.command << " " << c.args;
}

TEST(ReadArgs, ValuesComeThroughTyped) {
  const std::vector<ArgDecl> decls{{"a", ArgKind::text},         {"b", ArgKind::optional_text},
                                   {"c", ArgKind::boolean},      {"d", ArgKind::i64},
                                   {"e", ArgKind::optional_i64}, {"f", ArgKind::optional_u8},
                                   {"g", ArgKind::text_list},    {"h", ArgKind::join_link},
                                   {"i", ArgKind::optional_text}};
  auto v = json::parse(
      R"({"a":" x ","b":null,"c":true,"d":-7,"e":42,"f":9,"g":["p","q"],"h":["s",null,"c"],"d2":0})");
  ASSERT_TRUE(v);
  auto r = read_args("cmd", decls, *v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text("a"), " x ");
  EXPECT_FALSE(r->optional_text("b"));
  EXPECT_TRUE(r->boolean("c"));
  EXPECT_EQ(r->i64("d"), -7);
  EXPECT_EQ(r->optional_i64("e"), 42);
  EXPECT_EQ(r->optional_u8("f"), 9);
  EXPECT_EQ(r->text_list("g"), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(r->join_link("h"), (JoinLink{"s", std::nullopt, "c"}));
  EXPECT_FALSE(r->optional_text("i"));
}

}  // namespace
}  // namespace orvex
