#pragma once
// Which page calls the shell lets through: the launcher's own commands from the app's page,
// and of the shell's own plug-in commands only those the page needs, from the window "main".

#include <optional>
#include <string>
#include <string_view>

namespace orvex::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kPluginPrefix = "plugin:";

inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";

struct Caller {
  bool local_page = false;        // the page is of the app's own origin
  std::string_view window_label;  // label of the window showing it
};

bool is_plugin_command(std::string_view name);
// None when the call may go on; otherwise the refusal text for the page.
std::optional<std::string> refusal(std::string_view name, const Caller& caller);

}  // namespace orvex::shell
