// Registering the program with the desktop as the handler of our links: the desktop entry and
// the default in mimeapps.list.

#include <algorithm>

#include "base/appimage.h"
#include "base/files.h"
#include "shell/shell_window.h"

namespace orvex::shell {

Status Shell::register_scheme(std::string_view scheme) {
  // Inside an AppImage /proc/self/exe is on a mount that goes away when the program ends.
  std::filesystem::path program;
  if (auto image = running_appimage()) {
    program = std::move(*image);
  } else {
    std::error_code ec;
    program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(errno_error(ec.value(), "couldn't find the program's own file"));
  }
  std::vector<std::string> schemes = schemes_;
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
    schemes.emplace_back(scheme);
  auto entry = desktop_entry(program.string(), schemes);
  if (!entry) return fail(std::move(entry.error()));

  auto data = data_home(std::getenv("XDG_DATA_HOME"), g_get_home_dir());
  if (!data) return fail(std::move(data.error()));
  const std::string desktop_id = std::string(app_identifier()) + ".desktop";
  const auto apps = *data / "applications";
  const auto file = apps / desktop_id;
  if (auto r = atomic_replace(file, temp_path_for(file, "desktop.tmp"), *entry); !r)
    return fail(std::move(r.error()).context("couldn't write " + file.string()));

  auto config = config_home(std::getenv("XDG_CONFIG_HOME"), g_get_home_dir());
  if (!config) return fail(std::move(config.error()));
  if (auto r = create_dirs(*config); !r) return r;
  const std::string list = (*config / "mimeapps.list").string();
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys, list.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string text = error->message;
    g_clear_error(&error);
    if (!missing) {
      g_key_file_free(keys);
      return fail("couldn't read " + list + ": " + text);
    }
  }
  const std::string type = "x-scheme-handler/" + std::string(scheme);
  g_key_file_set_string(keys, "Default Applications", type.c_str(), (desktop_id + ";").c_str());
  gchar* added = g_key_file_get_string(keys, "Added Associations", type.c_str(), nullptr);
  std::string associations = added ? added : "";
  g_free(added);
  if (associations.find(desktop_id + ";") == std::string::npos) {
    if (!associations.empty() && associations.back() != ';') associations += ';';
    associations = desktop_id + ";" + associations;
    g_key_file_set_string(keys, "Added Associations", type.c_str(), associations.c_str());
  }
  const bool saved = g_key_file_save_to_file(keys, list.c_str(), &error);
  g_key_file_free(keys);
  if (!saved) {
    std::string text = error->message;
    g_clear_error(&error);
    return fail("couldn't write " + list + ": " + text);
  }
  return {};
}

}  // namespace orvex::shell
