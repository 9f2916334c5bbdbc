#include "shell/permissions.h"

#include <gtest/gtest.h>

namespace orvex::shell {
namespace {

TEST(Permissions, TheRuleForEachKindOfCall) {
  const Caller main_local{true, "main"};
  const Caller other_local{true, "second"};
  const Caller main_remote{false, "main"};
  struct Case {
    std::string_view name;
    Caller caller;
    bool allowed;
  };
  const Case cases[] = {
      {"app_state", main_local, true},
      {"app_state", other_local, true},
      {"no_such_command", main_local, true},  // unknown names are the dispatcher's to refuse
      {"app_state", main_remote, false},
      {"plugin:event|listen", main_local, true},
      {"plugin:event|unlisten", main_local, true},
      {"plugin:dialog|open", main_local, true},
      {"plugin:dialog|save", main_local, false},
      {"plugin:dialog|message", main_local, false},
      {"plugin:deep-link|get_current", main_local, false},
      {"plugin:window|close", main_local, false},
      {"plugin:event|emit", main_local, false},
      {"plugin:event|listen", other_local, false},
      {"plugin:event|listen", main_remote, false},
      {"plugin:dialog|open", main_remote, false},
      {"plugin:Event|listen", main_local, false},
      {"plugin:event|listen ", main_local, false},
      {"plugin:", main_local, false},
  };
  for (const auto& c : cases) {
    auto r = refusal(c.name, c.caller);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.name << " from " << c.caller.window_label;
    if (r) {
      EXPECT_EQ(*r, "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
}

TEST(Permissions, PluginCommandsAreThoseWithThePrefix) {
  EXPECT_TRUE(is_plugin_command("plugin:event|listen"));
  EXPECT_FALSE(is_plugin_command("Plugin:event|listen"));
  EXPECT_FALSE(is_plugin_command("app_state"));
}

}  // namespace
}  // namespace orvex::shell
