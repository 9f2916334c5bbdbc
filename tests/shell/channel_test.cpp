#include "shell/channel.h"

#include <gtest/gtest.h>

namespace orvex::shell {
namespace {

json::Value parse(std::string_view text) {
  return *json::parse(text);
}

TEST(Channel, PageMessages) {
  auto m = parse_page_message(R"({"cmd":"start_sync","args":{"serverId":12}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmd, "start_sync");
  EXPECT_EQ(m->args.find("serverId")->type, json::Type::unsigned_integer);
  EXPECT_EQ(m->args.find("serverId")->unsigned_integer, 12u);

  auto no_args = parse_page_message(R"({"cmd":"app_state"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_object());

  for (std::string_view bad :
       {"", "[]", R"({"args":{}})", R"({"cmd":5})", "{\"cmd\":\"x\"", "\"app_state\""})
    EXPECT_FALSE(parse_page_message(bad)) << bad;
}

TEST(Channel, EnvelopesAndFrameworkTexts) {
  EXPECT_EQ(ok_envelope("null"), R"({"ok":null})");
  EXPECT_EQ(ok_envelope(R"({"a":1})"), R"({"ok":{"a":1}})");
  EXPECT_EQ(err_envelope(R"({"kind":"error","message":"x"})"),
            R"({"err":{"kind":"error","message":"x"}})");
  EXPECT_EQ(err_text_envelope("Command \"x\" not found"), R"({"err":"Command \"x\" not found"})");
  EXPECT_EQ(not_found_text("App_state"), "Command App_state not found");
  EXPECT_EQ(
      invalid_args_text("serverId", "start_sync", missing_key_reason("start_sync", "serverId")),
      "invalid args `serverId` for command `start_sync`: command start_sync missing required key "
      "serverId");
}

TEST(Channel, OnlyTheAppOriginIsTheAppPage) {
  const std::pair<std::string_view, bool> cases[] = {
      {"orvex-app://localhost/", true},
      {"orvex-app://localhost", true},
      {"orvex-app://localhost/servers?x=1", true},
      {"orvex-app://localhost#top", true},
      {"orvex-app://localhost.evil/", false},
      {"orvex-app://other/", false},
      {"https://localhost/", false},
      {"file:///home/p/mods.zip", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, app] : cases) EXPECT_EQ(is_app_page(uri), app) << uri;
}

TEST(Channel, EventDispatchQuotesTheName) {
  EXPECT_EQ(event_dispatch_script("join-link", R"({"server":"12"})"),
            R"(window.orvexShell && window.orvexShell.__dispatch("join-link", {"server":"12"});)");
  EXPECT_EQ(event_dispatch_script("a\"); alert(1); (\"", "null"),
            R"(window.orvexShell && window.orvexShell.__dispatch("a\"); alert(1); (\"", null);)");
}

TEST(Channel, ListenArguments) {
  auto ok = read_listen_args("plugin:event|listen", parse(R"({"event":"join-link","handler":3})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->event, "join-link");
  EXPECT_EQ(ok->id, 3);
  auto un =
      read_unlisten_args("plugin:event|unlisten", parse(R"({"event":"join-link","eventId":3})"));
  ASSERT_TRUE(un);
  EXPECT_EQ(un->id, 3);

  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"handler":3})",
       "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen "
       "missing required key event"},
      {R"({"event":"x"})",
       "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen "
       "missing required key handler"},
      {R"([])",
       "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen "
       "missing required key event"},
  };
  for (const auto& [args, text] : bad) {
    auto r = read_listen_args("plugin:event|listen", parse(args));
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), text);
  }
  for (std::string_view args :
       {R"({"event":5,"handler":3})", R"({"event":"","handler":3})",
        R"({"event":"x","handler":"3"})", R"({"event":"x","handler":1.5})"}) {
    auto r = read_listen_args("plugin:event|listen", parse(args));
    ASSERT_FALSE(r) << args;
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
}

TEST(Channel, OpenDialogArguments) {
  auto all = read_open_dialog_args(
      "plugin:dialog|open",
      parse(R"({"directory":true,"multiple":true,"title":"Mods folder","defaultPath":"/home/p",
                "filters":[{"name":"Programs","extensions":["exe"]}]})"));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->directory);
  EXPECT_TRUE(all->multiple);
  EXPECT_EQ(all->title, "Mods folder");
  EXPECT_EQ(all->default_path, "/home/p");
  ASSERT_EQ(all->filters.size(), 1u);
  EXPECT_EQ(all->filters[0].extensions, std::vector<std::string>{"exe"});

  auto none = read_open_dialog_args("plugin:dialog|open", parse("{}"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->directory);
  EXPECT_FALSE(none->title);

  for (std::string_view args :
       {R"({"directory":"yes"})", R"({"title":5})", R"({"filters":{}})",
        R"({"filters":[{"name":"x"}]})", R"({"filters":[{"name":"x","extensions":[1]}]})", "5"}) {
    auto r = read_open_dialog_args("plugin:dialog|open", parse(args));
    ASSERT_FALSE(r) << args;
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
    EXPECT_NE(r.error().find("for command `plugin:dialog|open`"), std::string::npos) << r.error();
  }

  OpenDialogArgs one, many;
  many.multiple = true;
  EXPECT_EQ(open_dialog_reply(one, {}), "null");
  EXPECT_EQ(open_dialog_reply(one, {"/a \"b\""}), R"("/a \"b\"")");
  EXPECT_EQ(open_dialog_reply(many, {"/a", "/b"}), R"(["/a","/b"])");
  EXPECT_EQ(open_dialog_reply(many, {}), "null");
  // Not another path with replacement characters: refused.
  EXPECT_EQ(open_dialog_reply(one, {"/mods/\xFF"}).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(open_dialog_reply(many, {"/a", "/b\xC3"}).error(), "path contains invalid UTF-8 characters");
}

TEST(Channel, PageScriptDefinesTheApi) {
  auto s = page_script();
  EXPECT_NE(s.find("orvexShell"), std::string_view::npos);
  EXPECT_NE(s.find("messageHandlers.orvex"), std::string_view::npos);
  EXPECT_NE(s.find("'plugin:event|listen'"), std::string_view::npos);
}

}  // namespace
}  // namespace orvex::shell
