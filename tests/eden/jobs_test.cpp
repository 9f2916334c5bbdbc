#include "eden/jobs.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "base/base64.h"
#include "base/files.h"
#include "eden/draft.h"
#include "eden/fake_host.h"
#include "eden/request.h"
#include "eden/reviews.h"
#include "eden/scripted_editor.h"
#include "eden/zip_maker.h"
#include "eden/test_bridge.h"
#include "support/bounded.h"
#include "support/descriptor_limit.h"
#include "support/detached.h"
#include "support/raw_zip.h"
#include "support/largest_files.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::FakeEdenHost;
using testing::make_zip;
using testing::patched;
using testing::with_declared_size;
using testing::ScriptedEditor;

std::string slurp(const fs::path& p) { return read_file(p).value_or("<missing>"); }

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class EdenJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = open_eden_bridge();
    ASSERT_TRUE(b.has_value());
    bridge_ = *b;
    host_.mission_dirs = {host_.config / "profile" / "mpmissions", host_.config / "profile" / "missions"};
  }
  void TearDown() override {
    if (bridge_) testing::close_test_bridge(*bridge_);
  }
  // A job that asks the editor ends as soon as the editor here answers; one that goes on past
  // that is ended by closing the bridge. An install asks the editor nothing: it runs as it is.
  EdenValue job(std::string_view cmd, const EdenValue& args) {
    auto run = [this, cmd = std::string(cmd), args] {
      return run_eden_job(host_, *bridge_, cmd, args, EdenJobTiming{std::chrono::milliseconds(0)});
    };
    if (cmd == "install") return run();
    testing::ReleasableCall<EdenValue> call(run, [this] { close_eden_bridge(*bridge_, std::chrono::milliseconds(0)); });
    if (auto reply = call.within(testing::promptly())) return std::move(*reply);
    ADD_FAILURE() << cmd << " went on past the editor's answer";
    return "<still waiting>";
  }
  EdenValue install(const std::string& folder, const std::string& zip, std::optional<EdenValue> review = std::nullopt) {
    EdenValue args = {{"folder", folder}, {"zip", encode_base64(zip)}};
    if (review) args["review"] = *review;
    return job("install", args);
  }
  fs::path mp() const { return host_.mission_dirs[0]; }
  fs::path root_outside() const { return host_.config / "outside"; }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  FakeEdenHost host_;
  std::shared_ptr<EdenBridge> bridge_;
};

TEST_F(EdenJobTest, RoutesByTheToolsSettingAndTheCommand) {
  ScriptedEditor editor(*bridge_, [](const std::string& cmd, const EdenValue& args) {
    return EdenValue{{"echo", cmd}, {"args", args}};
  });
  const std::string draft = encode_base64(make_zip({{"mission.sqm", "m"}}));
  struct Case {
    bool tools;
    std::string cmd;
    EdenValue args;
    enum { forwarded, refused, installed } outcome;
  };
  const Case cases[] = {
      {true, "list", {{"limit", 3}}, Case::forwarded},
      {true, "review_data", {{"x", 1}}, Case::forwarded},
      {true, "Pull", nullptr, Case::forwarded},
      {true, "install", {{"folder", "a.Altis"}, {"zip", draft}}, Case::installed},
      {false, "review_data", {{"x", 1}}, Case::forwarded},
      {false, "pull", nullptr, Case::refused},
      {false, "list", nullptr, Case::refused},
      {false, "install", {{"folder", "b.Altis"}, {"zip", draft}}, Case::refused},
      {false, "install", {{"folder", "b.Altis"}, {"zip", draft}, {"review", nullptr}}, Case::refused},
      {false, "install", {{"folder", "b.Altis"}, {"zip", draft}, {"review", "r"}}, Case::refused},
      {false, "install", {{"folder", "b.Altis"}, {"zip", draft}, {"review", {1}}}, Case::refused},
      {false, "install", {{"folder", "c.Altis"}, {"zip", draft}, {"review", EdenValue::object()}}, Case::installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump() + (c.tools ? " on" : " off"));
    host_.tools = c.tools;
    EdenValue reply = job(c.cmd, c.args);
    switch (c.outcome) {
      case Case::forwarded: EXPECT_EQ(reply, (EdenValue{{"echo", c.cmd}, {"args", c.args}})); break;
      case Case::refused: EXPECT_EQ(reply, eden_error_reply(kEdenToolsOffText)); break;
      case Case::installed: EXPECT_EQ(reply["ok"], true) << reply; break;
    }
  }
}

TEST_F(EdenJobTest, InstallReplacesTheScenarioAndKeepsTheOldOneInABackup) {
  write(mp() / "op.Altis" / "mission.sqm", "old");
  write(mp() / "op.Altis" / "old_only.sqf", "gone from the scenario");
  ASSERT_TRUE(store_eden_review(host_, "op.Altis", EdenValue{{"t", 1}}).has_value());
  std::string zip = make_zip({{"op.Altis/", ""},
                              {"op.Altis/mission.sqm", "first"},
                              {"mission.sqm", "second"},
                              {"/scripts/./init.sqf", "init"},
                              {"a/../b/c.sqf", "c"},
                              {"x/..", "nothing"},
                              {"empty_dir/", ""}});
  EdenValue reply = install("op.Altis", zip);
  ASSERT_EQ(reply["ok"], true) << reply;
  const EdenValue data = reply["data"];
  EXPECT_EQ(data["files"], 4);
  EXPECT_EQ(data["path"], (mp() / "op.Altis").string());
  EXPECT_EQ(data["review"], false);
  ASSERT_TRUE(data["previous_kept_at"].is_string());
  fs::path backup = data["previous_kept_at"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), host_.eden_backups_dir());
  EXPECT_TRUE(backup.filename().string().starts_with("op.Altis-"));
  EXPECT_EQ(slurp(backup / "old_only.sqf"), "gone from the scenario");
  EXPECT_EQ(slurp(mp() / "op.Altis" / "mission.sqm"), "second");
  EXPECT_EQ(slurp(mp() / "op.Altis" / "scripts" / "init.sqf"), "init");
  EXPECT_EQ(slurp(mp() / "op.Altis" / "b" / "c.sqf"), "c");
  EXPECT_FALSE(fs::exists(mp() / "op.Altis" / "old_only.sqf"));
  EXPECT_FALSE(fs::exists(mp() / "op.Altis" / "empty_dir"));
  EXPECT_EQ(load_eden_reviews(host_), EdenValue::object());

  // A second install in the same second gets a backup of its own.
  reply = install("op.Altis", zip, EdenValue{{"title", "T"}});
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_NE(reply["data"]["previous_kept_at"], data["previous_kept_at"]);
  EXPECT_EQ(reply["data"]["review"], true);
  EXPECT_EQ(load_eden_reviews(host_), (EdenValue{{"op.Altis", {{"title", "T"}}}}));
}

// Windows tools store a non-ASCII name in a legacy code page with its UTF-8 form beside it.
TEST_F(EdenJobTest, ANameGivenInUtf8BesideTheStoredOneIsWrittenUnderIt) {
  using testing::unicode_named;
  const std::string zip =
      testing::raw_zip({{"op.Altis/", ""},
                        {"op.Altis/mission.sqm", "m"},
                        unicode_named("op.Altis/brief_\x81.sqf", "op.Altis/brief_\xc3\xbc.sqf", "b"),
                        unicode_named("op.Altis/\x8e/x.sqf", "op.Altis/\xc3\x84/x.sqf", "x")});
  EdenValue reply = install("op.Altis", zip);
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"]["files"], 3);
  EXPECT_EQ(names_in(mp() / "op.Altis"), (std::set<std::string>{"mission.sqm", "brief_\xc3\xbc.sqf", "\xc3\x84"}));
  EXPECT_EQ(slurp(mp() / "op.Altis" / "brief_\xc3\xbc.sqf"), "b");
  EXPECT_EQ(slurp(mp() / "op.Altis" / "\xc3\x84" / "x.sqf"), "x");
}

TEST_F(EdenJobTest, ABadInstallLeavesThePlayersScenarioWhereItWas) {
  write(mp() / "op.Altis" / "mission.sqm", "mine");
  const std::string good = encode_base64(make_zip({{"mission.sqm", "new"}}));
  struct Case {
    EdenValue args;
    std::string error;  // the reply's error, or its beginning when it ends with "..."
  };
  const Case cases[] = {
      {{{"zip", good}}, "no folder"},
      {{{"folder", 5}, {"zip", good}}, "no folder"},
      {{{"folder", ""}, {"zip", good}}, " isn't a scenario folder name"},
      {{{"folder", "."}, {"zip", good}}, ". isn't a scenario folder name"},
      {{{"folder", ".."}, {"zip", good}}, ".. isn't a scenario folder name"},
      {{{"folder", ".x"}, {"zip", good}}, ".x isn't a scenario folder name"},
      {{{"folder", "a/b"}, {"zip", good}}, "a/b isn't a scenario folder name"},
      {{{"folder", "a\\b"}, {"zip", good}}, "a\\\\b isn't a scenario folder name"},
      {{{"folder", std::string("op\0x", 4)}, {"zip", good}}, std::string("op\0x isn't a scenario folder name", 33)},
      {{{"folder", "op.Altis"}}, "no zip"},
      {{{"folder", "op.Altis"}, {"zip", good.substr(0, 4) + "\n" + good.substr(4)}}, "Invalid symbol 10, offset 4."},
      {{{"folder", "op.Altis"}, {"zip", "bm90IGEgemlw"}}, "the draft isn't a valid zip: ..."},
      {{{"folder", "op.Altis"}, {"zip", ""}}, "the draft isn't a valid zip: ..."},
      {{{"folder", "op.Altis"}, {"zip", encode_base64(make_zip({{"ok.sqf", "x"}, {"../../evil.sqf", "x"}}))}},
       "the draft has an unsafe path: ../../evil.sqf"},
      {{{"folder", "op.Altis"}, {"zip", encode_base64(make_zip({{"a\\b.sqf", "x"}}))}},
       "the draft has an unsafe path: a\\\\b.sqf"},
      {{{"folder", "op.Altis"},
        {"zip", encode_base64(testing::raw_zip({testing::unicode_named("safe.sqf", "../evil.sqf", "x")}))}},
       "the draft has an unsafe path: ../evil.sqf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EdenValue reply = job("install", c.args);
    EXPECT_EQ(reply["ok"], false);
    std::string error = reply.value("error", "");
    if (c.error.ends_with("..."))
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(slurp(mp() / "op.Altis" / "mission.sqm"), "mine");
    EXPECT_FALSE(fs::exists(host_.eden_backups_dir()));
  }
  host_.mission_dirs.clear();
  EXPECT_EQ(job("install", {{"folder", "op.Altis"}, {"zip", good}}),
            eden_error_reply("couldn't find your Arma 3 profile's missions folder; choose a profile in the launcher's settings"));
}

TEST_F(EdenJobTest, AFailedInstallLeavesTheScenarioAsItWasAndNothingBesideIt) {
  write(mp() / "op.Altis" / "mission.sqm", "mine");
  write(mp() / "op.Altis" / "notes.sqf", "kept");
  const EdenValue review = {{"op.Altis", {{"t", 1}}}};
  ASSERT_TRUE(store_eden_review(host_, "op.Altis", review["op.Altis"]).has_value());
  struct Case {
    const char* name;
    std::string zip;
    std::string error;
  };
  const Case cases[] = {
      {"a CRC error", patched(make_zip({{"mission.sqm", "new"}, {"data.sqf", "0123456789"}}, true), "0123456789", "0123456780"),
       "CRC error"},
      {"a file where a folder belongs", make_zip({{"mission.sqm", "new"}, {"a", "file"}, {"a/b", "x"}}),
       "Not a directory (os error 20)"},
      {"a folder where a file belongs", make_zip({{"mission.sqm", "new"}, {"a/b", "x"}, {"a", "file"}}),
       "Is a directory (os error 21)"},
      {"bzip2", make_zip({{"mission.sqm", "new"}}, false, ZIP_CM_BZIP2), "Compression method not supported"},
      {"a NUL in a name", patched(make_zip({{"mission.sqm", "new"}, {"aXb.sqf", "x"}}), "aXb", std::string("a\0b", 3)),
       std::string("the draft has an unsafe path: a\0b.sqf", 37)},
      {"a control character in the UTF-8 form of a name",
       testing::raw_zip({{"mission.sqm", "new"}, testing::unicode_named("b.sqf", "\x1b[2J.sqf", "x")}),
       "the draft has an unsafe path: b.sqf"},
      {"more bytes than the entry declares",
       with_declared_size(make_zip({{"mission.sqm", std::string(5000, 'x')}}), 10), "Zip archive inconsistent"},
  };
  auto as_it_was = [&] {
    EXPECT_EQ(slurp(mp() / "op.Altis" / "mission.sqm"), "mine");
    EXPECT_EQ(slurp(mp() / "op.Altis" / "notes.sqf"), "kept");
    EXPECT_EQ(names_in(mp() / "op.Altis"), (std::set<std::string>{"mission.sqm", "notes.sqf"}));
    EXPECT_EQ(names_in(mp()), std::set<std::string>{"op.Altis"});
    EXPECT_EQ(load_eden_reviews(host_), review);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install("op.Altis", c.zip), eden_error_reply(c.error));
    as_it_was();
    EXPECT_FALSE(fs::exists(host_.eden_backups_dir()));
  }

  // The draft was written and swapped in, but its review can't be stored: it is swapped out.
  auto store = host_.eden_reviews_path();
  std::string stored = slurp(store);
  fs::remove(store);
  std::ofstream(store) << stored;
  fs::resize_file(store, kEdenReviewsLimit + 1);
  EdenValue reply = install("op.Altis", make_zip({{"mission.sqm", "new"}}), EdenValue{{"t", 2}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_TRUE(reply.value("error", "").starts_with("reading ")) << reply;
  fs::resize_file(store, stored.size());
  as_it_was();
}

// Reviews of a million small numbers each, as the relay accepts them: every install adds its
// review to the others and the store stays readable.
TEST_F(EdenJobTest, InstallsWithReviewsOfManySmallValuesKeepEveryReview) {
  ORVEX_SKIP_LARGEST_FILE_UNDER_THREAD_SANITIZER();
  const EdenValue numbers(std::vector<int>(1'000'000, 7));
  const std::string draft = make_zip({{"mission.sqm", "new"}});
  const EdenValue reviews = {{"a.Altis", {{"numbers", numbers}}}, {"b.Altis", {{"numbers", numbers}}}, {"c.Altis", {{"t", 1}}}};
  for (const auto& [folder, review] : reviews.items()) {
    SCOPED_TRACE(folder);
    EdenValue reply = install(folder, draft, review);
    ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 200);
  }
  EdenValue back = load_eden_reviews(host_);
  EXPECT_EQ(back.size(), 3u);
  EXPECT_TRUE(back == reviews);
}

// What a killed install left beside the scenarios goes at the next install: only real folders of
// the player's under the staging name, and never through a link inside them. One that a running
// install holds stays.
TEST_F(EdenJobTest, AnInstallSweepsTheLeftoversOfAKilledOneAndNothingElse) {
  write(root_outside() / "kept.txt", "keep");
  fs::create_directories(root_outside() / "empty");
  write(mp() / ".orvex-install-a1B2c3" / "new" / "mission.sqm", "half");
  fs::create_directory_symlink(root_outside(), mp() / ".orvex-install-a1B2c3" / "new" / "linked");
  fs::create_directories(mp() / ".orvex-install-Zz9999" / "old");
  fs::create_directory_symlink(root_outside(), mp() / ".orvex-install-link00");
  write(mp() / ".orvex-install-file00", "not a folder");
  fs::create_directories(mp() / ".orvex-install-toolong1");
  std::set<std::string> stay = {"op.Altis", ".orvex-install-link00", ".orvex-install-file00",
                                 ".orvex-install-toolong1", ".orvex-install-busy00"};
  if (::geteuid() == 0) {  // another account's folder can only be made as root
    fs::create_directories(mp() / ".orvex-install-other0");
    ASSERT_EQ(::chown((mp() / ".orvex-install-other0").c_str(), 4242, 4242), 0);
    stay.insert(".orvex-install-other0");
  }
  fs::create_directories(mp() / ".orvex-install-busy00");
  int busy = ::open((mp() / ".orvex-install-busy00").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  EdenValue reply = install("op.Altis", make_zip({{"mission.sqm", "new"}}));
  ::close(busy);
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(names_in(mp()), stay);
  EXPECT_EQ(slurp(root_outside() / "kept.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(root_outside() / "empty"));
}

TEST_F(EdenJobTest, ADraftDeeperThanScenariosGoIsRefusedBeforeAnythingIsWritten) {
  auto nested = [](size_t folders) {
    std::string path;
    for (size_t i = 0; i < folders; ++i) path += "d/";
    return path + "f.sqf";
  };
  const std::string refused = "the draft's folders are more than 128 deep; flatten its folders and send it again";
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"deepest.Altis", {{"mission.sqm", "m"}, {nested(128), "x"}}, std::nullopt},
      {"deepest2.Altis", {{"deepest2.Altis/" + nested(128), "x"}}, std::nullopt},
      {"deeper.Altis", {{"mission.sqm", "m"}, {nested(129), "x"}}, refused},
      {"deeper2.Altis", {{"deeper2.Altis/" + nested(129), "x"}}, refused},
      {"folders.Altis", {{"mission.sqm", "m"}, {nested(200).substr(0, 400), ""}}, std::nullopt},  // a folder entry
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EdenValue reply = install(c.folder, make_zip(c.entries));
    if (!c.error) {
      EXPECT_EQ(reply["ok"], true) << reply;
      continue;
    }
    EXPECT_EQ(reply, eden_error_reply(*c.error));
    EXPECT_FALSE(fs::exists(mp() / c.folder));
  }
  EXPECT_EQ(names_in(mp()), (std::set<std::string>{"deepest.Altis", "deepest2.Altis", "folders.Altis"}));
}

// The content of the file at `path` below `root`, opened a folder at a time: the whole path may
// be longer than the system takes at once.
std::string read_below(const fs::path& root, std::string_view path) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1))
    dir = open_folder_no_follow(dir.get(), std::string(path.substr(0, slash)).c_str());
  return read_file_at(dir.get(), std::string(path).c_str()).value_or("<missing>");
}

// The game names a draft's file by the missions folder, the scenario folder and the file's path
// below it, joined by backslashes: the longest such path Windows can name installs, and one UTF-16
// unit more is refused before anything is written.
TEST_F(EdenJobTest, ADraftWithAPathWindowsCantNameIsRefusedBeforeAnythingIsWritten) {
  const fs::path missions =
      host_.config / "pfx/drive_c/users/steamuser/Documents/Arma 3 - Other Profiles/\xc3\x9cnit/mpmissions";
  host_.mission_dirs = {missions};
  const std::u16string_view game =
      u"C:\\users\\steamuser\\Documents\\Arma 3 - Other Profiles\\\u00dcnit\\mpmissions\\op.Altis\\";
  // What is left for the file's path below the scenario folder.
  const size_t room = kWindowsPathUnits - game.size();
  // A path of `units` UTF-16 units: folders of 254 'd's, then a file name of 'f's ending in `tail`.
  auto path_of = [](size_t units, std::string_view tail = "", size_t tail_units = 0) {
    const size_t folders = (units - 1) / 255;
    EXPECT_LE(folders, kDraftFolderDepth);
    std::string path;
    for (size_t i = 0; i < folders; ++i) path += std::string(254, 'd') + "/";
    return path + std::string(units - 255 * folders - tail_units, 'f') + std::string(tail);
  };
  const std::string two_and_three_bytes = "\xc3\xa9\xc3\xa9\xc3\xa9\xe3\x81\x82\xe3\x81\x82";  // 5 units
  const std::string face = "\xf0\x9f\x98\x80";  // 2 units
  std::string widest;  // 128 folders of 255-byte names
  for (size_t i = 0; i < kDraftFolderDepth; ++i) widest += std::string(255, 'd') + "/";
  widest += "f.sqf";
  const std::string refused =
      "the draft has a path longer than Windows can name in your missions folder; shorten its folder and file names "
      "and send it again";
  struct Case {
    const char* what;
    std::string folder;
    std::string path;
    bool installs;
  };
  const Case cases[] = {
      {"the longest", "op.Altis", path_of(room), true},
      {"one unit more", "op.Altis", path_of(room + 1), false},
      {"the longest, of characters of two and three bytes", "op.Altis", path_of(room, two_and_three_bytes, 5), true},
      {"one unit more, from a character of two units", "op.Altis", path_of(room + 1, face, 2), false},
      {"a longer scenario folder", "op2.Altis", path_of(room), false},
      {"128 folders of the longest names", "op.Altis", widest, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EdenValue reply = install(c.folder, make_zip({{c.path, "deep"}}));
    if (c.installs) {
      ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
      EXPECT_EQ(reply["data"]["files"], 1);
      EXPECT_EQ(read_below(missions / c.folder, c.path), "deep");
      UniqueFd folder(::open(missions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(remove_tree_no_follow(folder.get(), c.folder.c_str()));
    } else {
      EXPECT_EQ(reply, eden_error_reply(refused));
    }
    EXPECT_TRUE(!fs::exists(missions) || fs::is_empty(missions));
    EXPECT_FALSE(fs::exists(host_.eden_backups_dir()));
  }
}

// A scenario folder deeper than the descriptors allowed, made by hand or by a draft before the
// cap, is kept in a backup and replaced; a staging folder as deep left by a killed install goes.
TEST_F(EdenJobTest, FoldersDeeperThanTheDescriptorLimitAreCopiedAndRemoved) {
  testing::make_deep_tree(mp() / "op.Altis", 200, true);
  write(mp() / "op.Altis" / "mission.sqm", "old");
  testing::make_deep_tree(mp() / ".orvex-install-dEEp01", 200, true);
  EdenValue first, second;
  {
    testing::DescriptorLimit limit(24);
    first = install("op.Altis", make_zip({{"mission.sqm", "new"}}));
    second = install("op.Altis", make_zip({{"mission.sqm", "newer"}}));
  }
  ASSERT_EQ(first["ok"], true) << first;
  ASSERT_EQ(second["ok"], true) << second;
  fs::path backup = first["data"]["previous_kept_at"].get<std::string>();
  EXPECT_EQ(testing::deep_tree_depth(backup), 200);
  EXPECT_EQ(slurp(backup / "mission.sqm"), "old");
  EXPECT_EQ(slurp(mp() / "op.Altis" / "mission.sqm"), "newer");
  EXPECT_EQ(names_in(mp()), std::set<std::string>{"op.Altis"});
}

// Far less room than the entry claims to need: reading it whole up front would not fit.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(EdenDraftMemoryTest, AnEntryIsReadInPiecesWhateverSizeItDeclares) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string zip = with_declared_size(make_zip({{"mission.sqm", std::string(1000, 'm')}}), 500u << 20);
  EXPECT_EXIT(
      {
        FakeEdenHost host;
        host.mission_dirs = {host.config / "mpmissions"};
        EdenBridge bridge;
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit room{};
        room.rlim_cur = room.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        ::setrlimit(RLIMIT_AS, &room);
        EdenValue reply = run_eden_job(host, bridge, "install", {{"folder", "op.Altis"}, {"zip", encode_base64(zip)}});
        bool ok = reply["ok"] == true && slurp(host.config / "mpmissions" / "op.Altis" / "mission.sqm") == std::string(1000, 'm');
        // _Exit skips the host's clean-up.
        std::error_code ec;
        fs::remove_all(host.config, ec);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

class EdenDraftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvex-draft-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directory(into());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path into() const { return root_ / "into"; }
  fs::path root_;
};

// The room is what the game's path of the missions folder leaves of the longest Windows path.
TEST(DraftPathRoom, IsWhatTheMissionsFolderAsTheGameNamesItLeaves) {
  struct Case {
    fs::path missions;
    std::u16string_view game;  // with the backslash after it
  } cases[] = {
      {"/home/p/.steam/steam/steamapps/compatdata/107410/pfx/drive_c/users/steamuser/Documents/Arma 3/mpmissions",
       u"C:\\users\\steamuser\\Documents\\Arma 3\\mpmissions\\"},
      {"/a/drive_c/b/pfx/drive_c/users/steamuser/Documents/Arma 3/mpmissions/",
       u"C:\\users\\steamuser\\Documents\\Arma 3\\mpmissions\\"},
      {"/srv/\xc3\x9c/missions", u"Z:\\srv\\\u00dc\\missions\\"},
      {"/", u"Z:\\"},
      {"/" + std::string(kWindowsPathUnits, 'm'), u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missions.string().substr(0, 200));
    EXPECT_EQ(draft_path_room(c.missions), c.game.empty() ? 0 : kWindowsPathUnits - c.game.size());
  }
}

TEST_F(EdenDraftTest, NothingIsWrittenThroughALinkInTheFolder) {
  fs::create_directory(root_ / "elsewhere");
  std::ofstream(root_ / "outside.txt") << "keep";
  fs::create_directory_symlink(root_ / "elsewhere", into() / "linked");
  fs::create_symlink(root_ / "outside.txt", into() / "file.sqf");

  std::string zip = make_zip({{"file.sqf", "new"}});
  auto draft = Draft::open(zip, "op.Altis", draft_path_room(into()));
  ASSERT_TRUE(draft.has_value()) << draft.error().full_text();
  EXPECT_EQ(draft->unpack(into()), 1u);
  EXPECT_EQ(slurp(root_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(into() / "file.sqf"));
  EXPECT_EQ(slurp(into() / "file.sqf"), "new");

  zip = make_zip({{"linked/x.sqf", "x"}});
  draft = Draft::open(zip, "op.Altis", draft_path_room(into()));
  ASSERT_TRUE(draft.has_value());
  auto r = draft->unpack(into());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().full_text(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(EdenDraftTest, DeclaredSizesAreCheckedFirstAndInflatedBytesAsTheyCome) {
  std::string honest = make_zip({{"a", std::string(60, 'a')}, {"b", std::string(60, 'b')}});
  auto draft = Draft::open(honest, "op.Altis", draft_path_room(into()), 100);
  ASSERT_FALSE(draft.has_value());
  EXPECT_TRUE(draft.error().full_text().starts_with("the draft is larger than ")) << draft.error().full_text();

  std::string lying = with_declared_size(make_zip({{"a", std::string(1 << 20, 'a')}}), 10);
  draft = Draft::open(lying, "op.Altis", draft_path_room(into()), 100);
  ASSERT_TRUE(draft.has_value());
  auto r = draft->unpack(into());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().full_text(), "Zip archive inconsistent");
  EXPECT_LE(fs::file_size(into() / "a"), 10u);
}

TEST_F(EdenJobTest, ADraftOfDirectoriesOnlyWritesNothingAndAFileTargetFailsAfterAnEmptyBackup) {
  EdenValue reply = install("new.Altis", make_zip({{"new.Altis/", ""}, {"sub/", ""}}));
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"]["files"], 0);
  EXPECT_EQ(reply["data"]["previous_kept_at"], nullptr);
  EXPECT_FALSE(fs::exists(mp() / "new.Altis"));

  write(mp() / "file.Altis", "a file");
  reply = install("file.Altis", make_zip({{"mission.sqm", "m"}}));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(slurp(mp() / "file.Altis"), "a file");
  ASSERT_TRUE(fs::is_directory(host_.eden_backups_dir()));
  EXPECT_TRUE(fs::is_empty(fs::directory_iterator(host_.eden_backups_dir())->path()));
}

TEST_F(EdenJobTest, PullSavesAsksWhichScenarioAndZipsItsFolder) {
  write(mp() / "op.Altis" / "mission.sqm", "class Mission {};");
  ScriptedEditor editor(*bridge_, [](const std::string& cmd, const EdenValue&) -> EdenValue {
    if (cmd == "save") return {{"ok", true}, {"data", {{"saved", true}, {"mission", "op"}}}};
    return {{"ok", true}, {"data", {{"mission", "op"}, {"world", "Altis"}}}};
  });
  EdenValue reply = job("pull", nullptr);
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["data"]["folder"], "op.Altis");
  auto zip = decode_base64_strict(reply["data"]["zip"].get<std::string>());
  ASSERT_TRUE(zip.has_value());
  // Installing the pulled zip elsewhere gives the same scenario back.
  EdenValue installed = install("copy.Altis", *zip);
  ASSERT_EQ(installed["ok"], true) << installed;
  EXPECT_EQ(slurp(mp() / "copy.Altis" / "op.Altis" / "mission.sqm"), "class Mission {};");
  auto received = editor.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["cmd"], "save");
  EXPECT_EQ(received[0]["args"], EdenValue::object());
  EXPECT_EQ(received[1]["cmd"], "info");
}

TEST_F(EdenJobTest, PullFailsWithTheEditorsOwnWords) {
  struct Case {
    EdenValue save, info;
    std::string error;
  };
  const EdenValue ok_info = {{"ok", true}, {"data", {{"mission", "op"}, {"world", "Altis"}}}};
  const Case cases[] = {
      {{{"ok", true}, {"data", {{"saved", false}}}}, ok_info,
       "the scenario has never been saved: Eden has opened its Save dialog, so ask the member to save it, then try again"},
      {{{"ok", "true"}}, ok_info, "the editor couldn't save"},
      {{{"ok", false}, {"error", "busy"}}, ok_info, "busy"},
      {{{"ok", true}}, {{"ok", false}}, "the editor couldn't say which scenario is open"},
      {{{"ok", true}, {"data", EdenValue::object()}}, {{"ok", true}, {"data", EdenValue::object()}},
       ". isn't a scenario folder name"},
      {{{"ok", true}}, {{"ok", true}, {"data", {{"mission", "../x"}, {"world", "Altis"}}}},
       "../x.Altis isn't a scenario folder name"},
      {{{"ok", true}}, {{"ok", true}, {"data", {{"mission", ".orvex-install-a1B2c3"}, {"world", "Altis"}}}},
       ".orvex-install-a1B2c3.Altis isn't a scenario folder name"},
      {{{"ok", true}}, {{"ok", true}, {"data", {{"mission", "none"}, {"world", "Altis"}}}},
       "couldn't find the scenario folder none.Altis in your missions folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScriptedEditor editor(*bridge_, [&](const std::string& cmd, const EdenValue&) { return cmd == "save" ? c.save : c.info; });
    EXPECT_EQ(job("pull", nullptr), eden_error_reply(c.error));
  }
}

// The pause after the save is the editor's, not the launcher's: closing the bridge in it (the
// launcher quits) ends the pull at once.
TEST(EdenPullCloseTest, ClosingTheBridgeInThePauseAfterTheSaveEndsThePullAtOnce) {
  auto opened = open_eden_bridge();
  ASSERT_TRUE(opened.has_value());
  std::shared_ptr<EdenBridge> bridge = *opened;
  auto host = std::make_shared<FakeEdenHost>();
  ScriptedEditor editor(*bridge, [](const std::string&, const EdenValue&) -> EdenValue {
    return {{"ok", true}, {"data", {{"saved", true}}}};
  });
  // Far past any bound here: only the close can end it.
  auto pull = testing::run_detached(
      [host, bridge] { return run_eden_job(*host, *bridge, "pull", nullptr, EdenJobTiming{std::chrono::hours(1)}); });
  // The save's answer is taken once its request has left the pending list.
  ASSERT_TRUE(testing::eventually(
      [&] {
        std::lock_guard lock(bridge->pending_lock);
        return editor.received().size() == 1 && bridge->pending.empty();
      },
      testing::promptly()));
  EXPECT_TRUE(close_eden_bridge(*bridge, testing::promptly()));
  ASSERT_EQ(pull.wait_for(testing::promptly()), std::future_status::ready) << "the pull waited out its pause";
  EXPECT_EQ(pull.get(), eden_error_reply(kEdenBridgeClosedText));
  ASSERT_EQ(editor.received().size(), 1u);
  EXPECT_EQ(editor.received()[0]["cmd"], "save");
}

TEST(EdenJobNamesTest, EntryNamesAreMadeRelativeOrRefused) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"mission.sqm", "mission.sqm"}, {"/abs/x.sqf", "abs/x.sqf"}, {"a//b/./c", "a/b/c"},
      {"a/../b", "b"}, {"a/..", ""}, {"dir/", "dir"}, {"..", std::nullopt}, {"a/../../b", std::nullopt},
      {"a\\b", std::nullopt}, {std::string("a\0b", 3), std::nullopt}, {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_entry_path(name), expected) << name;
}

TEST(EdenJobNamesTest, FolderNamesAreOneSegment) {
  for (const char* good : {"op.Altis", "a b", "a..b", "x"}) EXPECT_TRUE(is_scenario_folder_name(good)) << good;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "a\\b", std::string("a\0b", 3)})
    EXPECT_FALSE(is_scenario_folder_name(bad)) << bad;
}

TEST(EdenBase64Test, OnlyCanonicalPaddedBase64Decodes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"+/+/", "\xfb\xff\xbf"},
      {"Zg=", std::nullopt}, {"Zh==", std::nullopt}, {"Zm9=", std::nullopt}, {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt}, {"Zm9v\n", std::nullopt}, {"Zm 9v", std::nullopt}, {"Zm9_", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto r = decode_base64_strict(text);
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, expected) << text;
    if (expected) {
      EXPECT_EQ(encode_base64(*expected), text);
    }
  }
}

}  // namespace
}  // namespace orvex
