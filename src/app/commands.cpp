#include "app/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

#include "app/app_state.h"
#include "app/background_loops.h"
#include "app/game_commands.h"
#include "app/opener.h"
#include "app/status.h"
#include "arma/path_key.h"
#include "arma/profiles.h"
#include "base/url.h"
#include "base/text.h"
#include "logs/command_error.h"
#include "logs/log.h"

namespace orvex {

Outcome reply_error(const CommandError& error) { return Outcome::command_error(command_error_value(error)); }

Outcome reply_status(AppState& state) {
  auto text = launcher_status_json(launcher_status(state));
  if (!text) return Outcome::framework_error(text.error().full_text());
  return Outcome::value(std::move(*text));
}

Outcome reply_settings(const Settings& settings) {
  json::Writer w;
  if (auto r = write_settings(w, settings); !r) return Outcome::framework_error(r.error().full_text());
  return Outcome::value(w.take());
}

namespace {

bool stat_follow(std::string_view path, struct stat& st) {
  if (path.empty() || contains_nul(path)) return false;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace

bool is_existing_file(std::string_view path) {
  struct stat st {};
  return stat_follow(path, st) && S_ISREG(st.st_mode);
}

bool is_existing_folder(std::string_view path) {
  struct stat st {};
  return stat_follow(path, st) && S_ISDIR(st.st_mode);
}

namespace {

// Trimmed text; empty counts as absent.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A failed save keeps the change in memory; its error is turned into the command's error
// after the settings lock is released.
template <class Change>
CommandResult<Settings> change_settings(AppState& state, Change&& change) {
  auto saved = state.settings.change(std::forward<Change>(change));
  if (!saved) return std::unexpected(to_command_error(std::move(saved.error())));
  return std::move(*saved);
}

template <class Change>
Outcome change_and_reply_settings(AppState& state, Change&& change) {
  auto saved = change_settings(state, std::forward<Change>(change));
  if (!saved) return reply_error(saved.error());
  return reply_settings(*saved);
}

template <class Change>
Outcome change_and_reply_status(AppState& state, Change&& change) {
  auto saved = change_settings(state, std::forward<Change>(change));
  if (!saved) return reply_error(saved.error());
  return reply_status(state);
}

Outcome set_paths(AppState& state, const ArgValues& args) {
  auto mods = trimmed(args.optional_text("modsDir"));
  auto arma = trimmed(args.optional_text("armaExe"));
  // A NUL byte cannot be in a path, so such a text is no full folder path either.
  if (mods && (!mods->starts_with('/') || contains_nul(*mods)))
    return reply_error(command_error(CommandErrorKind::error,
                                     "choose a full folder path for mods, like /home/you/ArmaMods"));
  // A mods folder may be made later, but a file in its place would only fail at the first sync.
  struct stat st {};
  if (mods && stat_follow(*mods, st) && !S_ISDIR(st.st_mode))
    return reply_error(general_command_error(fmt::format("{} isn't a folder", *mods)));
  if (arma && !is_existing_file(*arma)) return reply_error(general_command_error(fmt::format("{} doesn't exist", *arma)));
  return change_and_reply_settings(state, [&](Settings& s) {
    s.mods_dir = mods ? std::optional<std::filesystem::path>(*mods) : std::nullopt;
    s.arma_exe = arma ? std::optional<std::filesystem::path>(*arma) : std::nullopt;
  });
}

Outcome set_mod_prefs(AppState& state, const ArgValues& args) {
  auto streams = args.optional_u8("streams");
  auto mods_dir = state.settings.snapshot().mods_dir;
  std::optional<std::string> mods_key;
  if (mods_dir) mods_key = path_key(mods_dir->string());

  std::vector<std::filesystem::path> linked;
  std::vector<std::string> keys;
  for (const auto& raw : args.text_list("linked")) {
    std::string entry(trim(raw));
    if (entry.empty()) continue;
    if (!entry.starts_with('/') || !is_existing_folder(entry))
      return reply_error(general_command_error(fmt::format("{} isn't a folder", entry)));
    std::string key = path_key(entry);
    if (mods_key && *mods_key == key)
      return reply_error(command_error(CommandErrorKind::error, "that's already your mods folder"));
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    linked.emplace_back(entry);
  }
  std::optional<uint8_t> download_streams;
  if (streams) download_streams = static_cast<uint8_t>(std::clamp<int>(*streams, 1, 10));
  bool remove_unknown = args.boolean("removeUnknown");
  return change_and_reply_settings(state, [&](Settings& s) {
    s.linked_mod_dirs = std::move(linked);
    s.remove_unknown_files = remove_unknown;
    s.download_streams = download_streams;
  });
}

Outcome set_eden_switch(AppState& state, bool enabled, bool Settings::*field) {
  if (enabled && !state.eden_bridge)
    return reply_error(command_error(CommandErrorKind::error, "this launcher build doesn't include the Eden bridge"));
  return change_and_reply_status(state, [&](Settings& s) { s.*field = enabled; });
}

Outcome open_url(const ArgValues& args) {
  const std::string& url = args.text("url");
  auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http" && parsed->scheme != "steam"))
    return reply_error(command_error(CommandErrorKind::error, "not a web link"));
  if (auto r = open_with_desktop(url); !r) return reply_error(general_command_error(r.error().full_text()));
  return Outcome::null();
}

Outcome open_folder(const ArgValues& args) {
  const std::string& path = args.text("path");
  if (!is_existing_folder(path))
    return reply_error(command_error(CommandErrorKind::error, "that folder doesn't exist yet"));
  if (auto r = open_with_desktop(path); !r) return reply_error(general_command_error(r.error().full_text()));
  return Outcome::null();
}

Outcome log_ui_error(const ArgValues& args) {
  log_error(fmt::format("in the launcher window: {}", first_chars(args.text("message"), 4000)));
  return Outcome::null();
}

Outcome log_folder() {
  auto folder = log_folder_path();
  if (!folder) return Outcome::null();
  json::Writer w;
  w.string(folder->string());
  return Outcome::value(w.take());
}

Outcome take_join_link(AppState& state) {
  auto link = state.pending_join_link.take();
  if (!link) return Outcome::null();
  return Outcome::value(join_link_json(*link));
}

ArgDecl arg(std::string key, ArgKind kind) { return {std::move(key), kind}; }

}  // namespace

void register_core_commands(CommandTable& t) {
  using K = ArgKind;
  auto window = [&](std::string name, std::vector<ArgDecl> decls, auto body) {
    t.add({std::move(name), std::move(decls), Runs::window, true},
          [body](Invocation& inv) -> Outcome { return body(*inv.state, inv.args); });
  };

  window("app_state", {}, [](AppState& s, const ArgValues&) { return reply_status(s); });
  window("finish_setup", {}, [](AppState& s, const ArgValues&) {
    return change_and_reply_status(s, [](Settings& st) { st.setup_version = kSetupCurrent; });
  });
  t.add({"set_prefetch_missions", {arg("enabled", K::boolean)}, Runs::window, true}, [](Invocation& inv) -> Outcome {
    bool enabled = inv.args.boolean("enabled");
    auto saved = change_settings(*inv.state, [&](Settings& st) { st.prefetch_missions = enabled; });
    if (!saved) return reply_error(saved.error());
    // Checks today's sessions now instead of at the loop's next round.
    if (enabled) start_sessions_check_once(inv.state);
    return reply_status(*inv.state);
  });
  window("set_eden_bridge", {arg("enabled", K::boolean)}, [](AppState& s, const ArgValues& a) {
    return set_eden_switch(s, a.boolean("enabled"), &Settings::eden_bridge);
  });
  window("set_eden_reviews", {arg("enabled", K::boolean)}, [](AppState& s, const ArgValues& a) {
    return set_eden_switch(s, a.boolean("enabled"), &Settings::eden_reviews);
  });
  window("set_paths", {arg("modsDir", K::optional_text), arg("armaExe", K::optional_text)}, set_paths);
  window("set_mod_prefs",
         {arg("linked", K::text_list), arg("removeUnknown", K::boolean), arg("streams", K::optional_u8)},
         set_mod_prefs);
  window("set_launch_prefs", {arg("armaProfile", K::optional_text), arg("openTeamspeak", K::boolean)},
         [](AppState& s, const ArgValues& a) {
           auto profile = trimmed(a.optional_text("armaProfile"));
           if (profile && arma::has_control_character(*profile))
             return reply_error(command_error(CommandErrorKind::error,
                                              "that profile name holds a control character; choose another profile"));
           bool open_teamspeak = a.boolean("openTeamspeak");
           return change_and_reply_settings(s, [&](Settings& st) {
             st.arma_profile = profile;
             st.open_teamspeak = open_teamspeak;
           });
         });
  window("set_launch_options", {arg("options", K::launch_options)}, [](AppState& s, const ArgValues& a) {
    auto cleaned = clean_launch_options(a.launch_options("options"));
    return change_and_reply_settings(s, [&](Settings& st) { st.launch = cleaned; });
  });
  window("pause_sync", {arg("paused", K::boolean)}, [](AppState& s, const ArgValues& a) {
    bool paused = a.boolean("paused");
    s.sync->running_sync.with([&](const std::shared_ptr<SyncControl>& sync) {
      if (sync) sync->pause = paused;
    });
    return Outcome::null();
  });
  window("cancel_sync", {}, [](AppState& s, const ArgValues&) {
    s.sync->running_sync.with([](const std::shared_ptr<SyncControl>& sync) {
      if (sync) sync->cancel = true;
    });
    return Outcome::null();
  });
  t.add({"open_url", {arg("url", K::text)}, Runs::window, false},
        [](Invocation& inv) { return open_url(inv.args); });
  window("open_folder", {arg("path", K::text)}, [](AppState&, const ArgValues& a) { return open_folder(a); });
  window("log_ui_error", {arg("message", K::text)}, [](AppState&, const ArgValues& a) { return log_ui_error(a); });
  window("log_folder", {}, [](AppState&, const ArgValues&) { return log_folder(); });
  window("take_join_link", {}, [](AppState& s, const ArgValues&) { return take_join_link(s); });
  register_community_commands(t);
  register_update_commands(t);
  register_sync_commands(t);
  register_game_commands(t);
  register_radio_commands(t);
  register_teamspeak_commands(t);
  register_play_commands(t);
}

}  // namespace orvex
