// Messages that quote a text from outside (a path, a name, a value) keep its start and end,
// however long it is: the player never gets a line of thousands of characters. Nor one that
// reads the wrong way round.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/manifest.h"
#include "base/text.h"
#include "eden/draft.h"
#include "eden/fake_host.h"
#include "eden/jobs.h"
#include "eden/scripted_editor.h"
#include "missioncache/mission_cache.h"
#include "support/raw_zip.h"
#include "support/scratch_dir.h"
#include "sync/paths.h"
#include "teamspeak/plugin_files.h"
#include "teamspeak/radio_link.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::raw_zip;

// Outside text of thousands of characters, and how a message quotes it.
std::string outside(std::string_view middle) { return std::string(3000, 'x') + std::string(middle) + std::string(3000, 'y'); }
const std::string kQuoted = std::string(kQuotedEndChars, 'x') + "\u2026" + std::string(kQuotedEndChars, 'y');

// A stored archive of one entry with its general purpose flags and method set as given, in its
// local header and in the central directory.
std::string archive_of(const std::string& name, uint16_t flags, uint16_t method) {
  std::string bytes = raw_zip({{name, "data"}});
  auto set16 = [&](size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
  };
  size_t central = bytes.find(std::string("PK\x01\x02", 4));
  set16(6, flags);
  set16(8, method);
  set16(central + 8, flags);
  set16(central + 10, method);
  return bytes;
}

std::string plugin_archive_error(const std::string& bytes) {
  testing::ScratchDir mod;
  testing::put_file(mod / "teamspeak/a.ts3_plugin", bytes);
  auto files = teamspeak::find_radio_mod_plugin(teamspeak::RadioKind::tfar, mod.path());
  return files ? "<read>" : files.error().chain().back();
}

template <class T>
std::string text_of(const Result<T>& r) {
  return r ? "<done>" : r.error().full_text();
}

// Jobs of the Eden bridge, run as the editor's tools start them, with no editor connected
// unless one is scripted.
struct EdenJobs {
  EdenJobs() { host.mission_dirs = {host.config / "mpmissions"}; }
  std::string job(std::string_view cmd, const EdenValue& args) {
    EdenValue reply = run_eden_job(host, **bridge, cmd, args, EdenJobTiming{std::chrono::milliseconds(0)});
    return reply.value("error", std::string("<done>"));
  }
  // A pull while the editor names `mission` on Altis as its open scenario.
  std::string pull_of(const std::string& mission) {
    testing::ScriptedEditor editor(**bridge, [&](const std::string& cmd, const EdenValue&) {
      if (cmd == "info") return EdenValue{{"ok", true}, {"data", {{"mission", mission}, {"world", "Altis"}}}};
      return EdenValue{{"ok", true}};
    });
    return job("pull", EdenValue::object());
  }

  testing::FakeEdenHost host;
  Result<std::shared_ptr<EdenBridge>> bridge = open_eden_bridge();
};

// A message some reader gives for outside text, and what it must read.
struct MessageCase {
  const char* what;
  std::function<std::string()> message;
  std::string expected;
};

TEST(LongOutsideTexts, MessagesQuoteTheirStartAndEnd) {
  EdenJobs eden;
  ASSERT_TRUE(eden.bridge) << eden.bridge.error().full_text();
  // The editor names the open scenario by its mission and world.
  const std::string long_folder = outside("") + ".Altis";
  const std::string quoted_folder = std::string(kQuotedEndChars, 'x') + "\u2026" + std::string(34, 'y') + ".Altis";

  const MessageCase cases[] = {
      {"a manifest path", [] { return text_of(join_server_path("/mods/@m", outside("/../"))); },
       "the server sent an unsafe path: " + kQuoted},
      {"a manifest path with control characters",
       [] { return text_of(join_server_path("/mods/@m", "\x01" + outside("/../") + "\x7f")); },
       "the server sent an unsafe path: \\x01" + std::string(kQuotedEndChars - 1, 'x') + "\u2026" +
           std::string(kQuotedEndChars - 1, 'y') + "\\x7f"},
      {"a draft's entry name", [] { return text_of(Draft::open(raw_zip({{outside("/../../"), "x"}}), "op.Altis", kWindowsPathUnits)); },
       "the draft has an unsafe path: " + kQuoted},
      {"an install's folder name",
       [&] { return eden.job("install", {{"folder", outside("/")}, {"zip", encode_base64(raw_zip({{"a", "x"}}))}}); },
       kQuoted + " isn't a scenario folder name"},
      {"an install's folder the system can't name",
       [&] { return eden.job("install", {{"folder", long_folder}, {"zip", encode_base64(raw_zip({{"a", "x"}}))}}); },
       quoted_folder + " isn't a scenario folder name: it is longer than 255 bytes"},
      {"the editor's scenario that isn't a folder name", [&] { return eden.pull_of(outside("/")); },
       quoted_folder + " isn't a scenario folder name"},
      {"the editor's scenario that isn't there", [&] { return eden.pull_of(outside("")); },
       "couldn't find the scenario folder " + quoted_folder + " in your missions folders"},
      {"an encrypted plug-in archive entry", [] { return plugin_archive_error(archive_of(outside("/"), 1, 0)); },
       "the entry " + kQuoted + " is encrypted"},
      {"a plug-in archive entry compressed otherwise", [] { return plugin_archive_error(archive_of(outside("/"), 0, 12)); },
       "the entry " + kQuoted + " is compressed in a way that isn't supported"},
      {"a plug-in file name",
       [] {
         testing::ScratchDir plugins;
         return text_of(teamspeak::install_plugin_files({{outside("/../"), "x"}}, plugins.path()));
       },
       "unexpected plugin file name " + kQuoted},
      {"a text where the community sends a number",
       [] { return text_of(read_manifest(R"({"files":[{"path":"a","size":")" + outside("") + R"(","sha256":""}]})")); },
       "invalid type: string \"" + kQuoted + "\", expected u64"},
      {"a fraction where the community sends a whole number",
       [] { return text_of(read_manifest(R"({"files":[{"path":"a","size":1.)" + std::string(6000, '0') + "}]}")); },
       "invalid type: floating point `1." + std::string(kQuotedEndChars - 2, '0') + "\u2026" +
           std::string(kQuotedEndChars, '0') + "`, expected u64"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = c.message();
    EXPECT_EQ(got.substr(0, 1000), c.expected);
  }
}

// Outside text that would turn a message around (bidirectional controls and marks) or join the
// text before its quote (a combining mark first), through every reader that quotes it.
TEST(OutsideTextsInMessages, ShowWhatWouldChangeTheMessageEscaped) {
  EdenJobs eden;
  ASSERT_TRUE(eden.bridge) << eden.bridge.error().full_text();
  const std::string text = "\u0301a\u202eb\u2067c\u200f", shown = R"(\u{301}a\u{202e}b\u{2067}c\u{200f})";
  const MessageCase cases[] = {
      {"a manifest path", [&] { return text_of(join_server_path("/mods/@m", text + "/../../x")); },
       "the server sent an unsafe path: " + shown + "/../../x"},
      {"a draft's entry name",
       [&] { return text_of(Draft::open(raw_zip({{text + "/../../x", "x"}}), "op.Altis", kWindowsPathUnits)); },
       "the draft has an unsafe path: " + shown + "/../../x"},
      {"an install's folder name",
       [&] { return eden.job("install", {{"folder", text + "/"}, {"zip", encode_base64(raw_zip({{"a", "x"}}))}}); },
       shown + "/ isn't a scenario folder name"},
      {"the editor's scenario",
       [&] { return eden.pull_of(text); },
       "couldn't find the scenario folder " + shown + ".Altis in your missions folders"},
      {"an encrypted plug-in archive entry", [&] { return plugin_archive_error(archive_of(text + "/", 1, 0)); },
       "the entry " + shown + "/ is encrypted"},
      {"a plug-in file name",
       [&] {
         testing::ScratchDir plugins;
         return text_of(teamspeak::install_plugin_files({{text + "/../x", "x"}}, plugins.path()));
       },
       "unexpected plugin file name " + shown + "/../x"},
      {"a text where the community sends a number",
       [&] { return text_of(read_manifest(R"({"files":[{"path":"a","size":")" + text + R"(","sha256":""}]})")); },
       "invalid type: string \"" + shown + "\", expected u64"},
      {"a mission file name",
       [&] { return text_of(missions::download_mission(ApiClient{}, "/nowhere", {1, text + "/x.pbo", 1, "00"})); },
       "saving " + shown + "/x.pbo: the file name isn't allowed in Arma's mission cache"},
      {"the radio plug-in's answer", [&] { return radio::plugin_answered(text).full_text(); },
       "the TeamSpeak plugin answered \"" + shown + "\""},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.message(), c.expected);
  }
}

}  // namespace
}  // namespace orvex
