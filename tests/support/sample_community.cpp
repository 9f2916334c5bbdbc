#include "support/sample_community.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace orvex::testing {
namespace {

using nlohmann::json;

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

uint64_t path_seed(std::string_view path) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : path) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// A moment in the panel's own zone with its UTC offset: "2026-12-14T19:00:00+01:00".
std::string local_text(std::time_t at) {
  std::tm out{};
  localtime_r(&at, &out);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &out);
  std::string s = text;
  s.insert(s.size() - 2, ":");  // +0100 -> +01:00
  return s;
}

// The day of `now` at an hour, local to the panel.
std::time_t today_at(int hour, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The operation is named after the day it is on by the panel's clock: "Monday Operation".
std::string operation_title(std::time_t starts) {
  static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::tm local{};
  localtime_r(&starts, &local);
  return std::string(kDays[local.tm_wday]) + " Operation";
}

struct SessionTimes {
  std::time_t starts, ends, shown_until;
};

// Today's operation and training. An evening follows the machine's clock, which the launcher
// shows beside them: the operation began an hour or two ago and the training starts later today
// (or, in the day's last hour, is on as well), and neither starts on another day.
std::pair<SessionTimes, SessionTimes> session_times(Scenario scenario, std::time_t now) {
  if (scenario != Scenario::evening)
    return {{today_at(19, now), today_at(22, now), today_at(23, now)},
            {today_at(17, now), today_at(18, now), 0}};
  const std::time_t hour = 3600;
  std::time_t this_hour = now - now % hour;
  std::time_t operation = std::max(today_at(0, now), this_hour - hour);
  std::time_t training = std::min(this_hour + 2 * hour, today_at(23, now));
  return {{operation, this_hour + 2 * hour, this_hour + 3 * hour}, {training, training + hour, 0}};
}

// The panel's own time zone as it names it.
std::string time_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_zone ? local.tm_zone : "UTC";
}

struct SampleFile {
  std::string path;
  uint64_t size;
};

struct SampleMod {
  int64_t id;
  std::string name;
  std::string folder;
  std::vector<SampleFile> files;
};

json add_mod(FakePanel& panel, const SampleMod& m) {
  json files = json::array();
  uint64_t total = 0;
  std::string version = "1.0." + std::to_string(m.id);
  for (const auto& f : m.files) {
    // Each mod's files differ even where two mods use the same relative path.
    std::string key = m.folder + "/" + f.path;
    files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", generated_sha256(key, f.size)}});
    panel.set_generated_mod_file(m.id, f.path, {f.size, [key](uint64_t offset, char* out, size_t n) {
                                                  generated_bytes(key, offset, out, n);
                                                }});
    total += f.size;
  }
  panel.set_manifest(m.id, {{"id", m.id}, {"name", m.name}, {"folder", m.folder}, {"version", version},
                            {"size", total}, {"files", files}});
  return {{"id", m.id}, {"name", m.name}, {"folder", m.folder}, {"size", total}, {"downloadable", true},
          {"workshop_url", nullptr}, {"version", version}};
}

json workshop_mod(int64_t id, std::string name, std::string folder) {
  return {{"id", id}, {"name", std::move(name)}, {"folder", std::move(folder)}, {"size", 0}, {"downloadable", false},
          {"workshop_url", "https://steamcommunity.com/sharedfiles/filedetails/?id=" + std::to_string(id)},
          {"version", nullptr}};
}

json server(int64_t id, std::string name, uint16_t port, std::string state, json mods) {
  return {{"id", id}, {"name", name}, {"hostname", name + " | Sorvik"}, {"host", "127.0.0.1"}, {"port", port},
          {"password", nullptr}, {"has_password", false}, {"state", std::move(state)}, {"mission", ""},
          {"max_players", 64}, {"battleye", false}, {"creator_dlcs", json::array()}, {"mods", std::move(mods)},
          {"teamspeak", nullptr}};
}

// A recruit's checklist with the first two items done; `reported` holds the launcher's facts
// (arma, mods, teamspeak, radio_plugin) that came true.
json sample_checklist(const json& reported) {
  auto item = [&](std::string key, std::string label, bool done, json url) {
    done = done || reported.contains(key);
    return json{{"key", std::move(key)}, {"label", std::move(label)}, {"done", done}, {"url", std::move(url)}};
  };
  return {{"recruit", true},
          {"graduated", false},
          {"start_here_url", "https://sorvik.example/start"},
          {"sessions", {{"attended", 1}, {"needed", 3}}},
          {"items",
           {item("rules", "Read the community rules", true, "https://sorvik.example/rules"),
            item("steam", "Link your Steam account", true, nullptr),
            item("arma", "Set up Arma 3 in the launcher", false, "https://sorvik.example/help/launcher"),
            item("mods", "Download a server's mods", false, nullptr),
            item("teamspeak", "Install TeamSpeak 3", false, "https://sorvik.example/help/teamspeak"),
            item("radio_plugin", "Add the radio plug-in to TeamSpeak", false, nullptr),
            item("walkthrough", "Play the walkthrough", false, nullptr),
            item("sessions", "Attend three sessions", false, "https://sorvik.example/sessions")}}};
}

void fill_sample(FakePanel& panel, Scenario scenario, std::time_t now) {
  constexpr uint64_t MB = 1'000'000;
  json core = add_mod(panel, {101, "Sorvik Core", "@sorvik_core",
                              {{"mod.cpp", 180}, {"addons/sorvik_core.pbo", 3 * MB}, {"addons/sorvik_core.pbo.sorvik.bisign", 570},
                               {"keys/sorvik.bikey", 170}}});
  json maps = add_mod(panel, {102, "Sorvik Terrains", "@sorvik_terrains",
                              {{"mod.cpp", 150}, {"addons/terrain_data.pbo", 12 * MB}, {"addons/terrain_objects.pbo", 6 * MB}}});
  json radio = add_mod(panel, {103, "ACRE2", "@acre2",
                               {{"mod.cpp", 140}, {"addons/acre_main.pbo", 2 * MB}, {"plugin/acre2_win64.dll", 400'000}}});
  json units = add_mod(panel, {104, "Sorvik Units", "@sorvik_units",
                               {{"mod.cpp", 120}, {"addons/units.pbo", 4 * MB}, {"addons/units/textures/camo.paa", 900'000}}});
  // Workshop mods go by their Workshop item ids; the sample player has subscribed to CBA_A3 only.
  json workshop = workshop_mod(kSampleWorkshopModId, "CBA_A3", "@CBA_A3");
  json ace = workshop_mod(463939057, "ACE3", "@ace");

  json main = server(1, "Main Operations", 2302, "running", {core, maps, radio, units, workshop});
  main["mission"] = "Operation Sample (Altis)";
  main["teamspeak"] = {{"host", "127.0.0.1"}, {"port", 9987}, {"password", "sample-voice"}};
  json training = server(2, "Training Grounds", 2402, "running", {core, radio});
  training["mission"] = "Basic Training";
  json event = server(3, "Private Event", 2502, "starting", {core, maps, radio});
  event["password"] = "sample-game";
  event["has_password"] = true;
  json hardcore = server(4, "Hardcore", 2602, "running", {core, units, workshop, ace});
  hardcore["battleye"] = true;
  hardcore["max_players"] = 40;
  json vietnam = server(5, "Vietnam", 2702, "stopped", {core, radio});
  vietnam["creator_dlcs"] = {{{"folder", "vn"}, {"name", "S.O.G. Prairie Fire"}, {"app_id", 1227700}},
                             {{"folder", "gm"}, {"name", "Global Mobilization"}, {"app_id", 1042220}}};
  json members = server(6, "Members Only", 2802, "crashed", {core});
  members["has_password"] = true;  // a password the community doesn't share

  json servers = {main, training, event, hardcore, vietnam, members};
  if (scenario == Scenario::large_mods) {
    json big = add_mod(panel, {106, "Sorvik Mega Terrain", "@sorvik_mega",
                               {{"mod.cpp", 160}, {"addons/mega_a.pbo", 1'500 * MB}, {"addons/mega_b.pbo", 700 * MB}}});
    servers.push_back(server(7, "Mega Terrain", 2902, "running", {core, big}));
  }
  if (scenario == Scenario::markup) {
    json odd = server(8, std::string(kMarkupServerName), 3002, "running", {core});
    odd["mission"] = "<b>Bold</b> & Co";
    servers.push_back(odd);
  }
  json servers_resp = {{"community", kSampleCommunityName}, {"servers", servers},
                       {"help_url", "https://sorvik.example/help/launcher"}};
  if (scenario == Scenario::staff_asks) {
    servers_resp["logs_request"] = "Staff asked for your logs after the crash on Main Operations.";
    servers_resp["update_request"] = {{"version", "1.1.0"}, {"requested_at", local_text(today_at(8, now))}};
  }
  panel.set_servers(servers_resp);

  if (scenario == Scenario::no_sessions) {
    panel.set_json("GET", "/sessions", {{"error", "nothing scheduled"}}, 404);
  } else {
    const uint64_t mission_size = 900'000;
    std::string mission_file = "sorvik_op_sample.Altis.pbo";
    std::string mission_bytes(mission_size, '\0');
    generated_bytes("missions/" + mission_file, 0, mission_bytes.data(), mission_bytes.size());
    panel.set_mission(11, mission_file, mission_bytes);
    json mission = {{"title", "Operation Sample"}, {"map", "Altis"},
                    {"briefing", "Take the hill north of Kavala and hold it until relieved."},
                    {"slot_count", 48}, {"filename", mission_file}, {"installed", true}, {"size", mission_size},
                    {"sha256", generated_sha256("missions/" + mission_file, mission_size)}, {"cached", nullptr}};
    json pending = {{"title", "Night Raid"}, {"map", "Tanoa"}, {"briefing", nullptr}, {"slot_count", 32},
                    {"filename", "sorvik_night_raid.Tanoa.pbo"}, {"installed", false}, {"size", nullptr},
                    {"sha256", nullptr}, {"cached", nullptr}};
    // Generated on demand, so the training session shows a mission the launcher can fetch ahead.
    const uint64_t training_size = 2'500'000;
    std::string training_file = "sorvik_training.Stratis.pbo";
    panel.set_generated_mission(12, training_file,
                                {training_size, [key = "missions/" + training_file](uint64_t offset, char* out, size_t n) {
                                   generated_bytes(key, offset, out, n);
                                 }});
    json training_mission = {{"title", "Basic Training"}, {"map", "Stratis"},
                     {"briefing", "Weapons, radio and medical basics for new members."}, {"slot_count", 24},
                     {"filename", training_file}, {"installed", true}, {"size", training_size},
                     {"sha256", generated_sha256("missions/" + training_file, training_size)}, {"cached", nullptr}};
    auto [operation_at, training_at] = session_times(scenario, now);
    panel.set_sessions(
        {{"timezone", time_zone_name()},
         {"sessions",
          {{{"id", 11}, {"remote_id", kSampleSessionRemoteId}, {"title", operation_title(operation_at.starts)},
            {"starts_at", local_text(operation_at.starts)}, {"ends_at", local_text(operation_at.ends)},
            {"shown_until", local_text(operation_at.shown_until)}, {"url", std::string(kSampleSessionUrl)},
            {"server_id", kSampleSessionServerId}, {"missions", {mission, pending}}, {"attended", true}},
           {{"id", 12}, {"remote_id", "training-12"}, {"title", "Basic Training"},
            {"starts_at", local_text(training_at.starts)}, {"ends_at", local_text(training_at.ends)},
            {"shown_until", nullptr}, {"url", nullptr}, {"server_id", 2},
            {"missions", {training_mission}}, {"attended", false}}}}});
  }
  // The facts the launcher reports tick their items and stay ticked, as on the community's site.
  auto reported = std::make_shared<json>(json::object());
  auto record = [reported] { return json{{"checklist", sample_checklist(*reported)}, {"training_server_id", 2}}; };
  panel.set_answer("GET", "/me/getting-started", [record](const std::string&) { return record(); });
  panel.set_answer("POST", "/me/getting-started", [reported, record](const std::string& body) {
    json sent = json::parse(body, nullptr, false);
    if (sent.is_object() && sent.contains("checks") && sent["checks"].is_object())
      for (const auto& [key, value] : sent["checks"].items())
        if (value == true) (*reported)[key] = true;
    return record();
  });
  if (scenario == Scenario::evening) {
    panel.set_radio({{"enabled", true}, {"consent", true}, {"verified", true}, {"in_game", false},
                     {"calls", json::array()}});
  }
}

}  // namespace

std::optional<Scenario> scenario_named(std::string_view name) {
  if (name == "sample") return Scenario::sample;
  if (name == "large-mods") return Scenario::large_mods;
  if (name == "no-sessions") return Scenario::no_sessions;
  if (name == "staff-asks") return Scenario::staff_asks;
  if (name == "markup") return Scenario::markup;
  if (name == "empty") return Scenario::empty;
  if (name == "evening") return Scenario::evening;
  return std::nullopt;
}

std::vector<std::string_view> scenario_names() {
  return {"sample", "large-mods", "no-sessions", "staff-asks", "markup", "empty", "evening"};
}

void generated_bytes(std::string_view path, uint64_t offset, char* out, size_t n) {
  const uint64_t seed = path_seed(path);
  uint64_t block = offset / 8;
  size_t skip = offset % 8;
  size_t done = 0;
  while (done < n) {
    uint64_t word = mix(seed ^ mix(block++));
    for (size_t i = skip; i < 8 && done < n; ++i) out[done++] = static_cast<char>((word >> (8 * i)) & 0xff);
    skip = 0;
  }
}

std::string generated_sha256(std::string_view path, uint64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string chunk(1 << 20, '\0');
  for (uint64_t at = 0; at < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    generated_bytes(path, at, chunk.data(), n);
    EVP_DigestUpdate(ctx.get(), chunk.data(), n);
    at += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex(digest, len);
}

nlohmann::json sample_info() {
  return {{"name", kSampleCommunityName}, {"enabled", true}, {"api_version", 1}, {"orvex_version", "1.0.0"},
          {"sso_label", "Sign in with the Sorvik panel"}};
}

void fill_sample_community(FakePanel& panel, Scenario scenario, std::optional<std::time_t> at) {
  const std::time_t now = at.value_or(std::time(nullptr));
  panel.set_info(sample_info());
  panel.set_player({{"id", 7}, {"name", "Test Pilot"}, {"avatar", nullptr}});
  // The TeamSpeak identity link: any code links the player, until unlinked.
  auto linked = std::make_shared<json>(nullptr);
  auto link_status = [linked] { return json{{"available", true}, {"link", *linked}}; };
  panel.set_answer("GET", "/teamspeak", [link_status](const std::string&) { return link_status(); });
  panel.set_json("GET", "/teamspeak/online", json::array());
  panel.set_json("POST", "/teamspeak/link", {{"ok", true}});
  panel.set_answer("POST", "/teamspeak/link/confirm", [linked, link_status](const std::string&) {
    *linked = {{"ts_uid", "c2FtcGxlLXRlc3QtcGlsb3Q="}, {"nickname", "Test Pilot"},
               {"linked_at", local_text(std::time(nullptr))}};
    return link_status();
  });
  panel.set_answer("DELETE", "/teamspeak/link", [linked](const std::string&) {
    *linked = nullptr;
    return json{{"ok", true}};
  });
  if (scenario == Scenario::empty) {
    panel.set_servers({{"community", kSampleCommunityName}, {"servers", json::array()}, {"help_url", nullptr}});
    panel.set_sessions({{"timezone", time_zone_name()}, {"sessions", json::array()}});
    panel.set_getting_started({{"checklist", nullptr}, {"training_server_id", nullptr}});
    return;
  }
  // The player and a squad mate are on the community's TeamSpeak server.
  panel.set_json("GET", "/teamspeak/online", json::array({{{"clid", 12}, {"nickname", "Medic Mike"}},
                                                          {{"clid", 17}, {"nickname", "Test Pilot"}}}));
  fill_sample(panel, scenario, now);
}

}  // namespace orvex::testing
