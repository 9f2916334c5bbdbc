#include "shell/permissions.h"

#include <fmt/format.h>

namespace orvex::shell {

namespace {

constexpr std::string_view kGranted[] = {kDialogOpen, kEventListen, kEventUnlisten};

// A grant holds for the app's own page in a window matching "main".
bool granted(std::string_view name, const Caller& caller) {
  if (!caller.local_page || caller.window_label != kMainWindowLabel) return false;
  for (auto g : kGranted)
    if (g == name) return true;
  return false;
}

}  // namespace

bool is_plugin_command(std::string_view name) {
  return name.starts_with(kPluginPrefix);
}

std::optional<std::string> refusal(std::string_view name, const Caller& caller) {
  // The launcher's own commands from a local page need no grant.
  if (!is_plugin_command(name) && caller.local_page) return std::nullopt;
  if (granted(name, caller)) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", name);
}

}  // namespace orvex::shell
