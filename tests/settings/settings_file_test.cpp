#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"

namespace orvex {
namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvex-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    path = dir / "settings.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  void put(const fs::path& p, std::string_view text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string get(const fs::path& p) {
    auto r = read_file(p);
    return r ? *r : std::string("<unreadable>");
  }
  // The copies of settings.json kept aside, oldest first.
  std::vector<fs::path> kept() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("settings.json.bad-")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  fs::path dir, path;
};

Settings changed() {
  Settings s;
  s.base_url = "https://orvex.sorvik.example";
  s.player = Player{1, "P", std::nullopt};
  s.radio_plugin_key = "0123456789abcdef0123456789abcdef0123456789abcdef";
  s.launch.extra = "-x";
  return s;
}

TEST_F(SettingsFile, UnreadableFilesGiveDefaults) {
  std::string deep(200, '[');
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"white space", " \n\t\r "},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"string", "\"settings\""},
      {"number", "42"},
      {"null", "null"},
      {"array", R"(["https://a"])"},
      {"two objects", R"({"base_url":"https://a"} {})"},
      {"stray byte", R"({"base_url":"https://a"}x)"},
      {"truncated", R"({"base_url":"https://a",)"},
      {"null open_teamspeak", R"({"base_url":"https://a","open_teamspeak":null})"},
      {"download_streams 256", R"({"base_url":"https://a","download_streams":256})"},
      {"ex_threads -1", R"({"base_url":"https://a","launch":{"ex_threads":-1}})"},
      {"repeated key", R"({"base_url":"https://a","eden_bridge":true,"eden_bridge":true})"},
      {"bad player", R"({"base_url":"https://a","player":{"id":"1"}})"},
      {"too deep", R"({"base_url":"https://a","x":)" + deep},
      {"invalid utf-8 in a string", "{\"base_url\":\"\xff\"}"},
      {"a NUL byte and junk after the object", std::string("{\"base_url\":\"https://a\"}\0junk", 28)},
  };
  for (const auto& c : cases) {
    put(path, c.content);
    EXPECT_EQ(load_settings(path), default_settings()) << c.name;
    EXPECT_EQ(get(path), c.content) << c.name << ": the file is left as it is";
  }
}

TEST_F(SettingsFile, MissingOrNotAFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(load_settings(path), default_settings());
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(path);
  EXPECT_EQ(load_settings(path), default_settings());
}

TEST_F(SettingsFile, AnythingButARegularFileOfSaneSizeGivesDefaults) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // opening it for reading would wait for a writer
  EXPECT_EQ(load_settings(path), default_settings());
  fs::remove(path);
  fs::create_symlink("/dev/zero", path);  // endless
  EXPECT_EQ(load_settings(path), default_settings());
  fs::remove(path);
  put(path, R"({"base_url":"https://a"})" + std::string(kReadFileLimit, ' '));
  EXPECT_EQ(load_settings(path), default_settings());
}

TEST_F(SettingsFile, PartialAndExtraKeysReadNormally) {
  struct Case {
    const char* name;
    std::string content;
    Settings want;
  };
  Settings half = default_settings();
  half.base_url = "https://a";
  half.open_teamspeak = false;
  half.download_streams = 0;
  half.launch.window = true;
  Settings big = default_settings();
  big.download_streams = 200;
  Case cases[] = {
      {"half the keys", R"({"base_url":"https://a","open_teamspeak":false,"download_streams":0,"launch":{"window":true}})", half},
      {"unknown key", R"({"surprise":{"a":[1,{"b":null}]},"download_streams":200})", big},
      {"nulls", R"({"player":null,"download_streams":null,"launch":{"unit":null}} )", default_settings()},
  };
  for (const auto& c : cases) {
    put(path, c.content);
    EXPECT_EQ(load_settings(path), c.want) << c.name;
  }
  // The unknown key is gone after the next save.
  put(path, cases[1].content);
  ASSERT_TRUE(save_settings(load_settings(path), path));
  EXPECT_EQ(get(path).find("surprise"), std::string::npos);
}

TEST_F(SettingsFile, RoundTripPrivateAndFlushedThroughTemp) {
  fs::path nested = dir / "a" / "b" / "settings.json";
  Settings s = changed();
  ASSERT_TRUE(save_settings(s, nested));
  EXPECT_EQ(load_settings(nested), s);
  EXPECT_EQ(mode_of(nested), 0600u);
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "settings.json.tmp"));
  auto text = get(nested);
  EXPECT_TRUE(text.starts_with("{\n  \"base_url\": \"https://orvex.sorvik.example\",\n"));
  EXPECT_TRUE(text.ends_with("\n}"));

  // An older world-readable file and a leftover temporary file do not pass on their mode.
  put(path, "{}");
  ::chmod(path.c_str(), 0644);
  put(dir / "settings.json.tmp", "old");
  ::chmod((dir / "settings.json.tmp").c_str(), 0666);
  ASSERT_TRUE(save_settings(s, path));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(load_settings(path), s);
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST_F(SettingsFile, InvalidPathTouchesNoFile) {
  Settings s = changed();
  s.mods_dir = fs::path("/mods\xfe");
  fs::path nested = dir / "new" / "settings.json";
  auto r = save_settings(s, nested);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(dir / "new"));

  put(path, "{\"community\":\"kept\"}");
  EXPECT_FALSE(save_settings(s, path));
  EXPECT_EQ(get(path), "{\"community\":\"kept\"}");
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST_F(SettingsFile, FailedWriteKeepsOldContentAndReportsTheSystemError) {
  put(path, "{\"community\":\"kept\"}");
  // A folder where the temporary file goes cannot be replaced.
  fs::create_directory(dir / "settings.json.tmp");
  auto r = save_settings(changed(), path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full_text().find("(os error "), std::string::npos) << r.error().full_text();
  EXPECT_EQ(r.error().chain().size(), 1u) << "no context added";
  EXPECT_EQ(get(path), "{\"community\":\"kept\"}");
}

TEST_F(SettingsFile, UnwritableFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  put(path, "{\"community\":\"kept\"}");
  ::chmod(dir.c_str(), 0500);
  EXPECT_FALSE(save_settings(changed(), path));
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(get(path), "{\"community\":\"kept\"}");
}

TEST_F(SettingsFile, UnreadableFileIsKeptAsBadBeforeTheFirstSave) {
  struct Case {
    const char* name;
    std::string old_content;
    bool kept;
    uint64_t size = 0;  // grown to this size (sparse) when larger than the content
  } cases[] = {
      {"broken hand edit", "{\"base_url\": \"https://a\",}", true},
      {"wrong type", "{\"open_teamspeak\":null,\"mods_dir\":\"/m\"}", true},
      {"only blanks", "  \n", true},
      {"larger than the launcher reads", "{\"community\":\"c\"}", true, kSettingsFileLimit + 1},
      {"empty", "", false},
      {"readable", "{\"community\":\"c\"}", false},
  };
  for (const auto& c : cases) {
    for (const auto& k : kept()) fs::remove(k);
    put(path, c.old_content);
    if (c.size > c.old_content.size()) fs::resize_file(path, c.size);
    ASSERT_TRUE(save_settings(changed(), path)) << c.name;
    EXPECT_EQ(load_settings(path), changed()) << c.name;
    auto copies = kept();
    if (c.kept) {
      ASSERT_EQ(copies.size(), 1u) << c.name;
      auto text = read_file(copies[0], UINT64_MAX);
      EXPECT_TRUE(text && text->starts_with(c.old_content)) << c.name;
      EXPECT_EQ(text ? text->size() : 0, std::max<uint64_t>(c.size, c.old_content.size())) << c.name;
      EXPECT_EQ(mode_of(copies[0]), 0600u) << c.name;
    } else {
      EXPECT_TRUE(copies.empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp")) << c.name;
  }

  // Later saves over a good file leave the kept copy alone.
  for (const auto& k : kept()) fs::remove(k);
  put(path, "{oops");
  ASSERT_TRUE(save_settings(changed(), path));
  Settings other = changed();
  other.community = "later";
  ASSERT_TRUE(save_settings(other, path));
  ASSERT_EQ(kept().size(), 1u);
  EXPECT_EQ(get(kept()[0]), "{oops");
  EXPECT_EQ(load_settings(path), other);
}

}  // namespace
}  // namespace orvex
