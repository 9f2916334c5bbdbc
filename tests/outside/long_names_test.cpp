// Names from outside longer than a file system holds (255 bytes for one folder or file name),
// through everything that writes such a name: each is refused before anything is written, with
// a message that names it, or, where the launcher makes the name itself, made to fit.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "api/manifest.h"
#include "base/text.h"
#include "eden/fake_host.h"
#include "eden/jobs.h"
#include "missioncache/mission_cache.h"
#include "support/raw_zip.h"
#include "support/scratch_dir.h"
#include "sync/paths.h"
#include "teamspeak/plugin_files.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::raw_zip;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

template <class T>
std::string text_of(const Result<T>& r, std::string done = "written") {
  return r ? done : r.error().full_text();
}

TEST(LongOutsideNames, AreRefusedBeforeAnythingIsWrittenAndNamed) {
  testing::FakeEdenHost host;
  const fs::path missions = host.config / "mpmissions";
  host.mission_dirs = {missions};
  auto bridge = open_eden_bridge();
  ASSERT_TRUE(bridge) << bridge.error().full_text();
  auto install = [&](const std::string& folder, const std::string& entry) {
    EdenValue args = {{"folder", folder}, {"zip", encode_base64(raw_zip({{entry, "x"}}))}};
    EdenValue reply = run_eden_job(host, **bridge, "install", args);
    if (!reply.value("ok", false)) return reply.value("error", std::string("<no error>"));
    // The backup's name, when one was made, is made by the launcher from the folder's.
    const auto& kept = reply["data"]["previous_kept_at"];
    return kept.is_string() ? "written, kept at a name of " +
                                  std::to_string(fs::path(kept.get<std::string>()).filename().native().size()) + " bytes"
                            : std::string("written");
  };
  testing::ScratchDir plugins;
  auto plugin = [&](const std::string& name) {
    return text_of(teamspeak::install_plugin_files({{name, "x"}}, plugins.path()));
  };
  testing::ScratchDir mods;
  auto room_for = [&](const std::string& path) {
    Manifest manifest;
    manifest.folder = "@m";
    manifest.files = {{path, 1, "00"}};
    return text_of(check_manifest_room(mods / "@m", manifest), "fits");
  };
  testing::ScratchDir cache;
  auto mission = [&](const std::string& name) {
    return text_of(missions::download_mission(ApiClient{}, cache.path(), {1, name, 1, "00"}));
  };

  const std::string n255(255, 'n'), n256(256, 'n'), euro = "\u20ac";
  std::string euros;  // 258 bytes, but 86 characters as Windows counts them
  for (int i = 0; i < 86; ++i) euros += euro;
  std::string quoted_euros;
  for (int i = 0; i < 40; ++i) quoted_euros += euro;
  quoted_euros = quoted_euros + "\u2026" + quoted_euros;
  const std::string quoted_n = std::string(40, 'n') + "\u2026" + std::string(40, 'n');
  // A scenario that is there, to be replaced and kept in a backup.
  testing::put_file(missions / n255 / "mission.sqm", "old");

  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"a draft's folder", [&] { return install("op.Altis", "scripts/" + n256 + "/a.sqf"); },
       "the draft has a name longer than 255 bytes: scripts/" + std::string(32, 'n') + "\u2026" +
           std::string(34, 'n') + "/a.sqf"},
      {"a draft's file", [&] { return install("op.Altis", n256); },
       "the draft has a name longer than 255 bytes: " + quoted_n},
      {"a draft's file in the scenario's own folder", [&] { return install("op.Altis", "op.Altis/" + n256); },
       "the draft has a name longer than 255 bytes: op.Altis/" + std::string(31, 'n') + "\u2026" +
           std::string(40, 'n')},
      {"a draft's name of characters Windows counts short", [&] { return install("op.Altis", euros); },
       "the draft has a name longer than 255 bytes: " + quoted_euros},
      {"a draft's name of 255 bytes", [&] { return install("op.Stratis", n255); }, "written"},
      {"an install's folder", [&] { return install(n256, "a"); },
       quoted_n + " isn't a scenario folder name: it is longer than 255 bytes"},
      {"an install's folder of 255 bytes, kept in a backup first", [&] { return install(n255, "a"); },
       "written, kept at a name of 255 bytes"},
      {"a plug-in file's folder", [&] { return plugin("x/" + n256 + "/p.dll"); },
       "the plugin file name x/" + std::string(38, 'n') + "\u2026" + std::string(34, 'n') +
           "/p.dll is too long to be written: a folder's name may have 255 bytes, the file's 245"},
      {"a plug-in file that leaves no room for its temporary file", [&] { return plugin(std::string(246, 'p')); },
       "the plugin file name " + std::string(40, 'p') + "\u2026" + std::string(40, 'p') +
           " is too long to be written: a folder's name may have 255 bytes, the file's 245"},
      {"a plug-in file of 245 bytes", [&] { return plugin(std::string(245, 'p')); }, "written"},
      {"a mod's file", [&] { return text_of(join_server_path("/mods/@m", "a/" + n256)); },
       "the server sent an unsafe path: a/" + std::string(38, 'n') + "\u2026" + std::string(40, 'n')},
      {"a mod's folder", [&] { return text_of(join_server_path("/mods", "@" + n256)); },
       "the server sent an unsafe path: @" + std::string(39, 'n') + "\u2026" + std::string(40, 'n')},
      {"a mod's file that leaves no room for its partial download", [&] { return room_for(std::string(251, 'f')); },
       "the server sent an unsafe path: " + std::string(40, 'f') + "\u2026" + std::string(40, 'f')},
      {"a mod's file of 250 bytes", [&] { return room_for(std::string(250, 'f')); }, "fits"},
      {"a mission file", [&] { return mission(n256 + ".pbo"); },
       "saving " + std::string(40, 'n') + "\u2026" + std::string(36, 'n') +
           ".pbo: the file name isn't allowed in Arma's mission cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.expected);
  }
  // Only what was written is there: no scenario folder, plug-in file or staging folder of a
  // refused name.
  EXPECT_EQ(names_in(missions), (std::set<std::string>{"op.Stratis", n255}));
  EXPECT_EQ(names_in(plugins.path()), (std::set<std::string>{std::string(245, 'p')}));
  EXPECT_EQ(names_in(cache.path()), std::set<std::string>{});
}

}  // namespace
}  // namespace orvex
