#include "settings/settings.h"

#include <gtest/gtest.h>

#include "settings/settings_file.h"

namespace orvex {
namespace {

constexpr std::string_view kDefaultFile = R"({
  "base_url": null,
  "community": null,
  "mods_dir": null,
  "arma_exe": null,
  "player": null,
  "arma_profile": null,
  "open_teamspeak": true,
  "teamspeak_exe": null,
  "linked_mod_dirs": [],
  "remove_unknown_files": false,
  "download_streams": null,
  "learned_streams": {},
  "setup_version": 0,
  "proton_dir": null,
  "eden_bridge": false,
  "eden_reviews": true,
  "prefetch_missions": true,
  "launch": {
    "skip_logos": true,
    "window": false,
    "empty_world": false,
    "show_script_errors": false,
    "no_pause": false,
    "unit": null,
    "par_file": null,
    "check_signatures": false,
    "cpu_count": null,
    "ex_threads": null,
    "enable_ht": false,
    "malloc": null,
    "huge_pages": false,
    "max_mem": null,
    "max_vram": null,
    "file_patching": false,
    "no_logs": false,
    "profiles_dir": null,
    "extra": ""
  },
  "radio_notice_seen": false,
  "radio_plugin_key": ""
})";

Settings full_settings() {
  Settings s;
  s.base_url = "https://orvex.sorvik.example";
  s.community = "Sorvik";
  s.mods_dir = "/home/p/mods dir";
  s.arma_exe = "/games/Arma 3/arma3_x64.exe";
  s.player = Player{-42, "Ünit \"One\"", "https://x/a.png"};
  s.arma_profile = "Pilot";
  s.open_teamspeak = false;
  s.teamspeak_exe = "/ts/ts3client_win64.exe";
  s.linked_mod_dirs = {"/a", "/b", "/a"};
  s.remove_unknown_files = true;
  s.download_streams = 0;
  s.learned_streams = {{"https://a", 3}, {"https://b", 255}};
  s.setup_version = 4294967295u;
  s.proton_dir = "/proton";
  s.eden_bridge = true;
  s.eden_reviews = false;
  s.prefetch_missions = false;
  s.launch.skip_logos = false;
  s.launch.window = true;
  s.launch.unit = "1";
  s.launch.par_file = " /p.par ";
  s.launch.cpu_count = 65535;
  s.launch.ex_threads = 7;
  s.launch.malloc = "system";
  s.launch.max_mem = 4294967295u;
  s.launch.max_vram = 1;
  s.launch.profiles_dir = "/profiles";
  s.launch.extra = "-a \t-b";
  s.radio_notice_seen = true;
  s.radio_plugin_key = std::string(48, 'f');
  return s;
}

constexpr std::string_view kFullFile = R"({
  "base_url": "https://orvex.sorvik.example",
  "community": "Sorvik",
  "mods_dir": "/home/p/mods dir",
  "arma_exe": "/games/Arma 3/arma3_x64.exe",
  "player": {
    "id": -42,
    "name": "Ünit \"One\"",
    "avatar": "https://x/a.png"
  },
  "arma_profile": "Pilot",
  "open_teamspeak": false,
  "teamspeak_exe": "/ts/ts3client_win64.exe",
  "linked_mod_dirs": [
    "/a",
    "/b",
    "/a"
  ],
  "remove_unknown_files": true,
  "download_streams": 0,
  "learned_streams": {
    "https://a": 3,
    "https://b": 255
  },
  "setup_version": 4294967295,
  "proton_dir": "/proton",
  "eden_bridge": true,
  "eden_reviews": false,
  "prefetch_missions": false,
  "launch": {
    "skip_logos": false,
    "window": true,
    "empty_world": false,
    "show_script_errors": false,
    "no_pause": false,
    "unit": "1",
    "par_file": " /p.par ",
    "check_signatures": false,
    "cpu_count": 65535,
    "ex_threads": 7,
    "enable_ht": false,
    "malloc": "system",
    "huge_pages": false,
    "max_mem": 4294967295,
    "max_vram": 1,
    "file_patching": false,
    "no_logs": false,
    "profiles_dir": "/profiles",
    "extra": "-a \t-b"
  },
  "radio_notice_seen": true,
  "radio_plugin_key": "ffffffffffffffffffffffffffffffffffffffffffffffff"
})";

// The compact form is the indented one without the layout blanks (the texts above hold no
// line feed and no ": " of their own).
std::string strip_layout(std::string_view pretty) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += pretty[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ' ' || c == '\n') continue;
    out += c;
  }
  return out;
}

TEST(SettingsWriters, FileLayoutByteForByte) {
  struct Case {
    const char* name;
    Settings s;
    std::string_view want;
  } cases[] = {{"defaults", default_settings(), kDefaultFile}, {"full", full_settings(), kFullFile}};
  for (const auto& c : cases) {
    auto text = settings_file_text(c.s);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.want) << c.name;

    json::Writer w;
    ASSERT_TRUE(write_settings(w, c.s)) << c.name;
    EXPECT_EQ(w.text(), strip_layout(c.want)) << c.name;

    auto back = read_settings(*json::parse(*text));
    ASSERT_TRUE(back) << c.name << ": " << back.error().full_text();
    EXPECT_EQ(*back, c.s) << c.name;
  }
}

TEST(SettingsWriters, DefaultsAreTheRecordOfNothing) {
  auto empty = read_settings(*json::parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_settings());
  auto launch = read_launch_options(*json::parse("{}"));
  ASSERT_TRUE(launch);
  EXPECT_EQ(*launch, LaunchOptions{});
  EXPECT_TRUE(default_settings().launch.skip_logos);
  EXPECT_TRUE(default_settings().open_teamspeak);
}

TEST(SettingsWriters, InvalidUtf8PathFails) {
  Settings s;
  s.launch.profiles_dir = std::filesystem::path("/bad\xff");
  json::Writer w;
  auto r = write_settings(w, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "path contains invalid UTF-8 characters");

  Settings linked;
  linked.linked_mod_dirs = {"/ok", std::filesystem::path("/\xc3")};
  EXPECT_FALSE(settings_file_text(linked));
}

TEST(SettingsWriters, MemberSteps) {
  using P = std::optional<std::filesystem::path>;
  json::Writer w;
  w.begin_object();
  ASSERT_TRUE(write_opt_path(w, "a", P("/x \"y\"")));
  ASSERT_TRUE(write_opt_path(w, "b", std::nullopt));
  write_opt_i64(w, "c", int64_t{-9223372036854775807 - 1});
  write_opt_i64(w, "d", std::nullopt);
  write_opt_u8(w, "e", uint8_t{255});
  write_opt_u8(w, "f", std::nullopt);
  auto bad = write_opt_path(w, "g", P("\xff"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), "path contains invalid UTF-8 characters");
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":"/x \"y\"","b":null,"c":-9223372036854775808,"d":null,"e":255,"f":null})");
}

std::string read_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().full_text();
  auto r = read_settings(*v);
  return r ? std::string("ok") : r.error().full_text();
}

TEST(SettingsReader, Texts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"null", "invalid type: null, expected struct Settings"},
      {"\"s\"", "invalid type: string \"s\", expected struct Settings"},
      {"5", "invalid type: integer `5`, expected struct Settings"},
      {"[]", "invalid type: sequence, expected struct Settings"},
      {R"({"launch":null})", "invalid type: null, expected struct LaunchOptions"},
      {R"({"launch":true})", "invalid type: boolean `true`, expected struct LaunchOptions"},
      {R"({"player":"p"})", "invalid type: string \"p\", expected struct Player"},
      {R"({"open_teamspeak":null})", "invalid type: null, expected a boolean"},
      {R"({"radio_plugin_key":null})", "invalid type: null, expected a string"},
      {R"({"linked_mod_dirs":null})", "invalid type: null, expected a sequence"},
      {R"({"linked_mod_dirs":["a",1]})", "invalid type: integer `1`, expected path string"},
      {R"({"learned_streams":null})", "invalid type: null, expected a map"},
      {R"({"learned_streams":{"a":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"setup_version":null})", "invalid type: null, expected u32"},
      {R"({"setup_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"setup_version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"download_streams":256})", "invalid value: integer `256`, expected u8"},
      {R"({"download_streams":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"launch":{"ex_threads":-1}})", "invalid value: integer `-1`, expected u8"},
      {R"({"launch":{"cpu_count":65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({"launch":{"max_mem":1e3}})", "invalid type: floating point `1e3`, expected u32"},
      {R"({"launch":{"extra":null}})", "invalid type: null, expected a string"},
      {R"({"launch":{"window":false,"window":false}})", "duplicate field `window`"},
      {R"({"base_url":"a","base_url":"a"})", "duplicate field `base_url`"},
      {R"({"Base_Url":5,"x":{"y":[null]}})", "ok"},
      {R"({"learned_streams":{"a":1,"a":2}})", "ok"},
      {R"({"player":null,"download_streams":null,"launch":{"unit":null}})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.in), c.want) << c.in;
}

TEST(SettingsReader, KeepsValuesAsGiven) {
  auto s = read_settings(*json::parse(
      R"({"learned_streams":{"k":1,"k":2},"download_streams":200,"arma_profile":"  p  ",)"
      R"("linked_mod_dirs":["b","a","b"],"launch":{"par_file":" x ","ex_threads":200}})"));
  ASSERT_TRUE(s) << s.error().full_text();
  EXPECT_EQ(s->learned_streams, (std::map<std::string, uint8_t>{{"k", 2}}));
  EXPECT_EQ(s->download_streams, 200);
  EXPECT_EQ(s->arma_profile, "  p  ");
  EXPECT_EQ(s->linked_mod_dirs, (std::vector<std::filesystem::path>{"b", "a", "b"}));
  EXPECT_EQ(s->launch.par_file, std::filesystem::path(" x "));
  EXPECT_EQ(s->launch.ex_threads, 200);
}

TEST(LaunchOptionsField, MatchesExactKeys) {
  struct Case {
    std::string key;
    std::optional<size_t> want;
  } cases[] = {{"skip_logos", 0}, {"par_file", 6}, {"extra", 18}, {"Extra", std::nullopt},
               {"skipLogos", std::nullopt}, {"", std::nullopt}, {"extra ", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(launch_options_field(c.key), c.want) << c.key;
}

TEST(CleanLaunchOptions, FieldByField) {
  using P = std::filesystem::path;
  struct Case {
    const char* name;
    LaunchOptions in, want;
  };
  auto with = [](auto fn) {
    LaunchOptions o;
    fn(o);
    return o;
  };
  std::vector<Case> cases = {
      {"defaults", {}, {}},
      {"blank unit", with([](auto& o) { o.unit = " \t\u3000"; }), {}},
      {"unit trimmed", with([](auto& o) { o.unit = " 1 "; }), with([](auto& o) { o.unit = "1"; })},
      {"malloc trimmed", with([](auto& o) { o.malloc = "\nsys\n"; }), with([](auto& o) { o.malloc = "sys"; })},
      {"blank malloc", with([](auto& o) { o.malloc = ""; }), {}},
      {"par_file kept with blanks", with([](auto& o) { o.par_file = P(" /a b.par "); }),
       with([](auto& o) { o.par_file = P(" /a b.par "); })},
      {"blank par_file", with([](auto& o) { o.par_file = P("   "); }), {}},
      {"blank profiles_dir", with([](auto& o) { o.profiles_dir = P("\u00a0"); }), {}},
      {"invalid utf-8 profiles_dir kept", with([](auto& o) { o.profiles_dir = P("\xff"); }),
       with([](auto& o) { o.profiles_dir = P("\xff"); })},
      {"ex_threads 9", with([](auto& o) { o.ex_threads = 9; }), with([](auto& o) { o.ex_threads = 7; })},
      {"ex_threads 255", with([](auto& o) { o.ex_threads = 255; }), with([](auto& o) { o.ex_threads = 7; })},
      {"ex_threads 7", with([](auto& o) { o.ex_threads = 7; }), with([](auto& o) { o.ex_threads = 7; })},
      {"ex_threads 0", with([](auto& o) { o.ex_threads = 0; }), with([](auto& o) { o.ex_threads = 0; })},
      {"cpu_count 0", with([](auto& o) { o.cpu_count = 0; }), {}},
      {"cpu_count 4", with([](auto& o) { o.cpu_count = 4; }), with([](auto& o) { o.cpu_count = 4; })},
      {"max_mem 0", with([](auto& o) { o.max_mem = 0; }), {}},
      {"max_vram 0", with([](auto& o) { o.max_vram = 0; }), {}},
      {"max_vram 2048", with([](auto& o) { o.max_vram = 2048; }), with([](auto& o) { o.max_vram = 2048; })},
      {"extra trimmed", with([](auto& o) { o.extra = "  -a -b  "; }), with([](auto& o) { o.extra = "-a -b"; })},
      {"blank extra", with([](auto& o) { o.extra = " \n "; }), with([](auto& o) { o.extra = ""; })},
      {"switches pass", with([](auto& o) { o.skip_logos = false; o.no_logs = true; }),
       with([](auto& o) { o.skip_logos = false; o.no_logs = true; })},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_launch_options(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace orvex
