#include "teamspeak/teamspeak_install.h"

#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "api/api_client.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "net/http_client.h"
#include "proton/command.h"
#include "proton/discovery.h"
#include "proton/prefix.h"
#include "teamspeak/digest.h"
#include "teamspeak/teamspeak_client.h"

namespace orvex::teamspeak {
namespace {

constexpr size_t kPieceSize = 256 * 1024;
constexpr uint64_t kProgressStep = 1024 * 1024;

// The guard of install_teamspeak: Play never waits behind an installer.
std::atomic<bool> install_running{false};

}  // namespace

InstallerRelease teamspeak_installer_release() {
  return {ORVEX_TEAMSPEAK_INSTALLER_URL, ORVEX_TEAMSPEAK_INSTALLER_SHA256};
}

std::string_view app_identifier() { return ORVEX_APP_IDENTIFIER; }

Result<fs::path> download_teamspeak_installer(std::string_view url, std::string_view sha256, const fs::path& folder,
                                              const ProgressFunction& progress) {
  std::string name(url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1));
  if (name.empty()) name = "download";
  fs::path destination = folder / name;
  if (auto existing = read_file(destination, ~0ull); existing && equals_ignore_ascii_case(sha256_hex(*existing), sha256))
    return destination;

  if (auto made = create_dirs(folder); !made) return fail(std::move(made.error()));
  auto http = net::HttpClient::create(api_client_options());
  if (!http) return fail(std::move(http.error()));
  net::Request request{.url = std::string(url)};
  auto reply = (*http)->send(std::move(request));
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status() >= 400 && reply->status() <= 599)
    return fail(Error(fmt::format("HTTP status {}", reply->status())).context("downloading TeamSpeak"));
  uint64_t total = reply->content_length().value_or(0);

  fs::path partial = destination;
  partial += ".part";
  // Made new, so a link planted at the name is never written through.
  auto file = create_fresh_file(partial, 0666);
  if (!file) return fail(std::move(file.error()));
  Sha256 digest;
  std::vector<char> buffer(kPieceSize);
  uint64_t done = 0;
  for (;;) {
    auto n = reply->read(buffer);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    std::string_view piece(buffer.data(), *n);
    if (auto w = write_all(file->get(), piece); !w) return fail(std::move(w.error()));
    digest.update(piece);
    done += *n;
    if (progress) progress(done, total);
  }
  if (auto closed = file->close(); !closed) return fail(std::move(closed.error()));

  std::error_code ec;
  if (!equals_ignore_ascii_case(digest.hex(), sha256)) {
    fs::remove(partial, ec);
    return fail("the TeamSpeak download was corrupted (checksum mismatch); try again");
  }
  if (fs::exists(fs::symlink_status(destination, ec)) && !fs::remove(destination, ec) && ec)
    return fail(ec.message());
  if (::rename(partial.c_str(), destination.c_str()) != 0) return fail(errno_error(errno));
  return destination;
}

void ProgressReporter::operator()(uint64_t done, uint64_t total) {
  if (done != total && done - last_sent_ < kProgressStep) return;
  last_sent_ = done;
  send_(fmt::format(R"({{"done":{},"total":{}}})", done, total));
}

Result<fs::path> downloads_folder(const Host& host, std::string_view identifier) {
  if (auto xdg = host.var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / identifier / "downloads";
  if (host.home) return *host.home / ".local" / "share" / identifier / "downloads";
  return fail("couldn't find the local data folder: no home folder");
}

CommandResult<void> install_teamspeak_blocking(const Host& host, const Settings& settings,
                                               const Result<fs::path>& downloads, const InstallerRelease& release,
                                               UiHost* ui) {
  if (install_running.exchange(true))
    return std::unexpected(command_error(CommandErrorKind::error, "a TeamSpeak install is already running"));
  struct Release {
    ~Release() { install_running = false; }
  } release_guard;

  if (!downloads) return std::unexpected(general_command_error(downloads.error().full_text()));
  ProgressReporter reporter([ui](std::string_view payload) {
    if (ui) ui->emit("teamspeak-progress", payload);
  });
  auto installer = download_teamspeak_installer(release.url, release.sha256, *downloads,
                                                [&](uint64_t done, uint64_t total) { reporter(done, total); });
  if (!installer) return std::unexpected(to_command_error(std::move(installer.error())));

  auto install = proton::proton_for_arma(host, settings);
  if (!install) return std::unexpected(std::move(install.error()));
  if (!proton::prefix_exists(*install))
    return std::unexpected(command_error(
        CommandErrorKind::setup,
        "Arma 3's Proton prefix doesn't exist yet: in Steam, set Arma 3 to use Proton (Properties → "
        "Compatibility), start it once, then come back"));
  auto plan = proton::proton_command(host, *install, installer->native(), {"/S"}, *downloads, false);
  if (!plan) return std::unexpected(to_command_error(std::move(plan.error())));
  auto pid = spawn_process(*plan);
  if (!pid)
    return std::unexpected(general_command_error("couldn't start the installer with Proton: " + pid.error().full_text()));
  auto exit = wait_process(*pid);
  std::string status = exit ? fmt::format("exit status: {}", *exit) : exit.error().full_text();
  if (detect_teamspeak_exe(proton::prefix_folders(*install))) return {};
  return std::unexpected(general_command_error(fmt::format(
      "TeamSpeak's installer finished ({}) but TeamSpeak 3 isn't in Arma's Proton prefix; try again", status)));
}

Result<std::string> detect_teamspeak_reply(const Host& host, const Settings& settings) {
  auto found = detect_teamspeak_exe(proton::arma_prefix_folders(host, settings));
  if (!found) return std::string("null");
  if (!is_valid_utf8(found->native())) return fail(std::string(json::kInvalidPathText));
  return json::quote(found->native());
}

}  // namespace orvex::teamspeak
