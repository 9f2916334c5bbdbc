#pragma once
// The settings record of settings.json, its defaults, and its JSON readers and writers.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "settings/player.h"

namespace orvex {

// Arma 3 start options. Member initialisers are the defaults; the key order of the
// writers is the declaration order, and the page compares options by that text.
struct LaunchOptions {
  bool skip_logos = true;
  bool window = false;
  bool empty_world = false;
  bool show_script_errors = false;
  bool no_pause = false;
  std::optional<std::string> unit;
  std::optional<std::filesystem::path> par_file;
  bool check_signatures = false;
  std::optional<uint16_t> cpu_count;
  std::optional<uint8_t> ex_threads;
  bool enable_ht = false;
  std::optional<std::string> malloc;
  bool huge_pages = false;
  std::optional<uint32_t> max_mem;
  std::optional<uint32_t> max_vram;
  bool file_patching = false;
  bool no_logs = false;
  std::optional<std::filesystem::path> profiles_dir;
  std::string extra;

  bool operator==(const LaunchOptions&) const = default;
};

struct Settings {
  std::optional<std::string> base_url;
  std::optional<std::string> community;
  std::optional<std::filesystem::path> mods_dir;
  std::optional<std::filesystem::path> arma_exe;
  std::optional<Player> player;
  std::optional<std::string> arma_profile;
  bool open_teamspeak = true;
  std::optional<std::filesystem::path> teamspeak_exe;
  std::vector<std::filesystem::path> linked_mod_dirs;
  bool remove_unknown_files = false;
  std::optional<uint8_t> download_streams;
  // Per community address.
  std::map<std::string, uint8_t> learned_streams;
  uint32_t setup_version = 0;
  std::optional<std::filesystem::path> proton_dir;
  bool eden_bridge = false;
  bool eden_reviews = true;
  bool prefetch_missions = true;
  LaunchOptions launch;
  bool radio_notice_seen = false;
  // Shared with the radio plug-in: a secret.
  std::string radio_plugin_key;

  bool operator==(const Settings&) const = default;
};

template <>
struct json::Record<LaunchOptions> {
  using L = LaunchOptions;
  static constexpr std::string_view name = "struct LaunchOptions";
  static constexpr auto fields = std::make_tuple(
      json::field_default("skip_logos", &L::skip_logos), json::field_default("window", &L::window),
      json::field_default("empty_world", &L::empty_world),
      json::field_default("show_script_errors", &L::show_script_errors),
      json::field_default("no_pause", &L::no_pause), json::field_default("unit", &L::unit),
      json::field_default("par_file", &L::par_file),
      json::field_default("check_signatures", &L::check_signatures),
      json::field_default("cpu_count", &L::cpu_count), json::field_default("ex_threads", &L::ex_threads),
      json::field_default("enable_ht", &L::enable_ht), json::field_default("malloc", &L::malloc),
      json::field_default("huge_pages", &L::huge_pages), json::field_default("max_mem", &L::max_mem),
      json::field_default("max_vram", &L::max_vram),
      json::field_default("file_patching", &L::file_patching), json::field_default("no_logs", &L::no_logs),
      json::field_default("profiles_dir", &L::profiles_dir), json::field_default("extra", &L::extra));
};

template <>
struct json::Record<Settings> {
  using S = Settings;
  static constexpr std::string_view name = "struct Settings";
  static constexpr auto fields = std::make_tuple(
      json::field_default("base_url", &S::base_url), json::field_default("community", &S::community),
      json::field_default("mods_dir", &S::mods_dir), json::field_default("arma_exe", &S::arma_exe),
      json::field_default("player", &S::player), json::field_default("arma_profile", &S::arma_profile),
      json::field_default("open_teamspeak", &S::open_teamspeak),
      json::field_default("teamspeak_exe", &S::teamspeak_exe),
      json::field_default("linked_mod_dirs", &S::linked_mod_dirs),
      json::field_default("remove_unknown_files", &S::remove_unknown_files),
      json::field_default("download_streams", &S::download_streams),
      json::field_default("learned_streams", &S::learned_streams),
      json::field_default("setup_version", &S::setup_version),
      json::field_default("proton_dir", &S::proton_dir), json::field_default("eden_bridge", &S::eden_bridge),
      json::field_default("eden_reviews", &S::eden_reviews),
      json::field_default("prefetch_missions", &S::prefetch_missions),
      json::field_default("launch", &S::launch),
      json::field_default("radio_notice_seen", &S::radio_notice_seen),
      json::field_default("radio_plugin_key", &S::radio_plugin_key));
};

Settings default_settings();

// What set_launch_options stores: texts trimmed (blank ones absent), zero counts absent,
// ex_threads capped at 7.
LaunchOptions clean_launch_options(LaunchOptions options);

// Strict readers of the two records.
Result<Settings> read_settings(const json::Value& v);
Result<LaunchOptions> read_launch_options(const json::Value& v);

// The position of a LaunchOptions key in declaration order, or none for any other key.
std::optional<size_t> launch_options_field(std::string_view key);

// Appends the page's copy of the settings. Fails only on a path that is not UTF-8, after
// which the text written so far is unusable.
Status write_settings(json::Writer& w, const Settings& s);

// Member writers: the key, then the value or null. Checked before the key is written.
Status write_opt_path(json::Writer& w, std::string_view key, const std::optional<std::filesystem::path>& p);
void write_opt_i64(json::Writer& w, std::string_view key, const std::optional<int64_t>& v);
void write_opt_u8(json::Writer& w, std::string_view key, const std::optional<uint8_t>& v);

}  // namespace orvex
