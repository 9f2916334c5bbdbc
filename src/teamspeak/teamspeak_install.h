#pragma once
// Installing the Windows TeamSpeak 3 client into Arma's Proton prefix: the fixed installer
// release, downloaded with its digest checked and progress reported, then run silently.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/host.h"
#include "base/ui_host.h"
#include "logs/command_error.h"
#include "settings/settings.h"

namespace orvex::teamspeak {

namespace fs = std::filesystem;

struct InstallerRelease {
  std::string url;
  std::string sha256;  // hexadecimal, either case
};

// The release this build installs (build settings).
InstallerRelease teamspeak_installer_release();

using ProgressFunction = std::function<void(uint64_t done, uint64_t total)>;

// A verified installer in `folder`: the one already there when its digest matches, else a
// fresh download through "<name>.part". A download whose digest doesn't match is deleted.
Result<fs::path> download_teamspeak_installer(std::string_view url, std::string_view sha256, const fs::path& folder,
                                              const ProgressFunction& progress);

// Sends "teamspeak-progress" {done,total} every full MiB and when done reaches total.
class ProgressReporter {
 public:
  explicit ProgressReporter(std::function<void(std::string_view payload)> send) : send_(std::move(send)) {}
  void operator()(uint64_t done, uint64_t total);

 private:
  std::function<void(std::string_view payload)> send_;
  uint64_t last_sent_ = 0;
};

// "downloads" in the application's local data folder.
Result<fs::path> downloads_folder(const Host& host, std::string_view app_identifier);
std::string_view app_identifier();

// `install_teamspeak`: download (or reuse), then run the installer with "/S" through Proton in
// Arma's prefix and wait for it. A second install while one runs is refused.
CommandResult<void> install_teamspeak_blocking(const Host& host, const Settings& settings,
                                               const Result<fs::path>& downloads, const InstallerRelease& release,
                                               UiHost* ui);

// `detect_teamspeak`: the client found in Arma's prefix as a JSON string, or null.
Result<std::string> detect_teamspeak_reply(const Host& host, const Settings& settings);

}  // namespace orvex::teamspeak
