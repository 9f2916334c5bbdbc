// The TeamSpeak 3 entry points of the radio plug-in. Declared here from their documented C
// signatures; the client finds them by their undecorated names.

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "common/socket.h"
#include "radio_plugin/core/radio_plugin.h"
#include "teamspeak/shared/plugin_version.h"

namespace {

using orvex::radio_plugin::RadioPlugin;

// A plain pointer: a static destructor would join the link's thread under the loader lock.
RadioPlugin* g_plugin = nullptr;
bool g_sockets = false;

// The folder this module was loaded from: TeamSpeak's plug-in folder.
std::filesystem::path module_folder() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&module_folder), &self))
    return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

}  // namespace

// Kept in the file so the launcher can tell which version an installed module is.
extern "C" [[gnu::used]] const char orvex_radio_version_marker[] =
    ORVEX_RADIO_VERSION_MARKER_PREFIX ORVEX_RADIO_VERSION;

extern "C" {

__declspec(dllexport) const char* ts3plugin_name() { return "Orvex Radio"; }
__declspec(dllexport) const char* ts3plugin_version() { return ORVEX_RADIO_VERSION; }
__declspec(dllexport) int ts3plugin_apiVersion() {
  return orvex::radio_plugin::kTeamSpeakPluginApiVersion;
}
__declspec(dllexport) const char* ts3plugin_author() { return "Sorvik"; }
__declspec(dllexport) const char* ts3plugin_description() {
  return "Keeps the last seconds of your transmitted voice for the Orvex launcher's radio calls.";
}

// The client passes its function table by value; the x64 ABI hands a value of that size over
// as a pointer to a copy. The plug-in calls none of the client's functions.
__declspec(dllexport) void ts3plugin_setFunctionPointers(const void* /*functions*/) {}

__declspec(dllexport) int ts3plugin_init() {
  try {
    g_sockets = orvex::modules::start_sockets();
    if (!g_sockets) return 0;
    auto folder = module_folder();
    if (folder.empty()) return 0;
    orvex::radio_plugin::ServerOptions options;
    options.key_file = orvex::radio_plugin::key_file_in(folder);
    g_plugin = new RadioPlugin(std::move(options));
    g_plugin->start();
  } catch (...) {
    // The plug-in loads without its link rather than failing TeamSpeak's start.
  }
  return 0;
}

__declspec(dllexport) void ts3plugin_shutdown() {
  delete g_plugin;
  g_plugin = nullptr;
  if (g_sockets) orvex::modules::stop_sockets();
  g_sockets = false;
}

__declspec(dllexport) int ts3plugin_requestAutoload() { return 1; }

__declspec(dllexport) void ts3plugin_onEditCapturedVoiceDataEvent(std::uint64_t /*connection*/,
                                                                  short* samples, int sample_count,
                                                                  int channels, int* edited) {
  if (!g_plugin) return;
  try {
    g_plugin->on_captured_voice(samples, sample_count, channels, edited);
  } catch (...) {
  }
}

}  // extern "C"
