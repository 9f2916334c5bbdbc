#pragma once
// Installing a proven release over the running copy (the AppImage swapped in place, or the
// package handed to pacman through pkexec) and starting the new launcher.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/info.h"
#include "base/error.h"
#include "base/ui_host.h"
#include "logs/command_error.h"
#include "net/http_client.h"
#include "selfupdate/install_kind.h"
#include "selfupdate/semver.h"

namespace orvex::selfupdate {

namespace fs = std::filesystem;

// Set for the whole of one apply_update; one per process.
std::atomic<bool>& install_guard();

// What apply_update needs besides the release.
struct ApplyEnv {
  InstallProbe probe;
  std::string release_key;
  UiHost* ui = nullptr;
};

Result<SemVer> apply_update(const ApiClient& api, const LauncherFile& file, const fs::path& own, const ApplyEnv& env);

// The system's link(2); tests put a failing one in its place.
using LinkFunction = int (*)(const char* from, const char* to);

// Keeps the own file as "{own}.old" (a hard link, else a copy) and renames the update over the
// own file, so a launcher stands at that path at every moment. A failure leaves the own file
// as it was.
Status swap_in_appimage(const fs::path& own, const fs::path& update, LinkFunction link = ::link);

// "updated, but couldn't start the new launcher: {}", logged at ERROR here.
CommandError restart_failed_error(const Error& error);

// Starts the launcher from `program` with no arguments, this environment and folder, and a
// note of this process's id so the new launcher waits for this one to end before it claims
// the single-instance name. Does not wait for it.
Status spawn_launcher(const fs::path& program);

// The variable that carries the note.
inline constexpr std::string_view kHandoverVariable = "ORVEX_HANDOVER_PID";

// Called early by a launcher that may have been started by an update: when the note is
// there, waits (at most `limit`) for the old launcher to end, and removes the note.
void await_handover(std::chrono::milliseconds limit = std::chrono::seconds(60));

// What the page command needs of the rest of the launcher.
struct InstallContext {
  std::function<bool()> sync_running;
  std::function<CommandResult<std::string>()> community_address;
  std::function<CommandResult<std::shared_ptr<net::HttpClient>>()> http_client;
  std::function<InstallProbe()> probe = [] { return probe_system(); };
  std::string release_key;
  UiHost* ui = nullptr;
  std::function<Status(const fs::path&)> restart = spawn_launcher;
  // Asks the window's event loop to end with status 0.
  std::function<void()> exit;
};

// The blocking work of `install_update`. Returns only on failure in the real program: a
// success ends with the exit request.
std::expected<void, CommandError> install_update_blocking(const InstallContext& ctx);

}  // namespace orvex::selfupdate
