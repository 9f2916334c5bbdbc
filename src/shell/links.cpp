#include "shell/links.h"

#include <cstdlib>

#include "base/text.h"

namespace orvex::shell {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

Result<std::filesystem::path> base_dir(const char* xdg, const char* home, const char* fallback) {
  if (xdg && *xdg) {
    std::filesystem::path p(xdg);
    if (p.is_absolute()) return p;
  }
  if (!home || !*home) return fail("no home folder: HOME is not set");
  std::filesystem::path h(home);
  if (!h.is_absolute()) return fail("no home folder: HOME is not an absolute path");
  return h / fallback;
}

}  // namespace

std::vector<std::string> configured_schemes() {
  return {std::string(kLinkScheme)};
}

std::optional<std::string> url_scheme(std::string_view text) {
  if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!is_alpha(scheme[0])) return std::nullopt;
  for (char c : scheme)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lower(scheme);
}

std::optional<std::string> normalise_url(std::string_view text) {
  auto scheme = url_scheme(text);
  if (!scheme) return std::nullopt;
  return *scheme + std::string(text.substr(scheme->size()));
}

std::optional<std::string> handed_link(std::span<const std::string> args,
                                       std::span<const std::string> schemes) {
  if (args.size() != 2) return std::nullopt;
  auto scheme = url_scheme(args[1]);
  if (!scheme) return std::nullopt;
  for (const auto& s : schemes)
    if (ascii_lower(s) == *scheme) return normalise_url(args[1]);
  return std::nullopt;
}

Result<std::filesystem::path> config_home(const char* xdg_config_home, const char* home) {
  return base_dir(xdg_config_home, home, ".config");
}

Result<std::filesystem::path> data_home(const char* xdg_data_home, const char* home) {
  return base_dir(xdg_data_home, home, ".local/share");
}

Result<std::string> desktop_exec_argument(std::string_view program) {
  if (!is_valid_utf8(program)) return fail("the program path is not UTF-8 text");
  if (program.empty()) return fail("the program path is empty");
  std::string quoted = "\"";
  for (char c : program) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail("the program path holds a control character");
    // Inside a quoted Exec argument these four are escaped with a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // field codes
    quoted += c;
  }
  quoted += '"';
  // The key's value is a string, whose own escape for a backslash is doubled.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> desktop_entry(std::string_view program, std::span<const std::string> schemes) {
  auto exec = desktop_exec_argument(program);
  if (!exec) return fail(std::move(exec.error()));
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kProductName) +
         "\n"
         "Exec=" +
         *exec +
         " %u\n"
         "Terminal=false\n"
         "MimeType=" +
         mime + "\n";
}

}  // namespace orvex::shell
