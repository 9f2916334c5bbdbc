#include "teamspeak/teamspeak_client.h"

#include <glib.h>

#include <fmt/format.h>

#include "api/api_client.h"
#include "base/text.h"

namespace orvex::teamspeak {
namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string valid = utf8_lossy(text);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lowered ? lowered : "";
  g_free(lowered);
  return out;
}

Status check_teamspeak_exe(std::string_view path) {
  std::string shown(path);
  fs::path p(shown);
  if (contains_nul(path) || !is_file(p)) return fail(fmt::format("{} doesn't exist", shown));
  std::string name = unicode_lower(p.filename().native());
  if (name == "ts3client_win64.exe" || name == "ts3client_win32.exe") return {};
  if (name.starts_with("ts3client_linux") || name == "ts3client_runscript.sh")
    return fail(fmt::format(
        "{} is the Linux TeamSpeak 3, which can't load ACRE2's or TFAR's plugin; use the Windows TeamSpeak 3 "
        "installed in Arma's Proton prefix (Install TeamSpeak does it for you)",
        shown));
  if (name == "teamspeak.exe")
    return fail(fmt::format(
        "{} is the newer TeamSpeak, which ACRE2 and TFAR don't support; choose TeamSpeak 3's {} instead", shown,
        kClientProgram));
  return fail(
      fmt::format("{} isn't the TeamSpeak 3 client; choose {} in the TeamSpeak 3 Client folder", shown, kClientProgram));
}

std::optional<fs::path> detect_teamspeak_exe(const proton::PrefixFolders& folders) {
  for (const fs::path& dir : folders.program_dirs) {
    fs::path candidate = dir / kClientFolder / kClientProgram;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string teamspeak_join_link(const TeamSpeak& server, std::string_view nickname) {
  std::string link = fmt::format("ts3server://{}?port={}", server.host, server.port);
  std::string_view name = trim(nickname);
  if (!name.empty()) link += "&nickname=" + url_encode_component(name);
  if (server.password && !server.password->empty()) link += "&password=" + url_encode_component(*server.password);
  return link;
}

}  // namespace orvex::teamspeak
