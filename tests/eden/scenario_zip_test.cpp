#include "eden/scenario_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "support/descriptor_limit.h"
#include "support/listing_hook.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

uint32_t u16(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// What the archive's own headers say, read without libzip.
struct RawEntry {
  std::string name;
  uint32_t version_needed, flags, method, time, date, extra_length;
  uint32_t made_by = 0, external = 0;
};

std::map<std::string, RawEntry> raw_entries(const std::string& zip) {
  std::map<std::string, RawEntry> out;
  size_t at = 0;
  while (at + 30 <= zip.size() && u32(zip, at) == 0x04034b50) {
    RawEntry e;
    e.version_needed = u16(zip, at + 4);
    e.flags = u16(zip, at + 6);
    e.method = u16(zip, at + 8);
    e.time = u16(zip, at + 10);
    e.date = u16(zip, at + 12);
    uint32_t compressed = u32(zip, at + 18);
    uint32_t name_length = u16(zip, at + 26);
    e.extra_length = u16(zip, at + 28);
    e.name = zip.substr(at + 30, name_length);
    at += 30 + name_length + e.extra_length + compressed;
    out[e.name] = e;
  }
  while (at + 46 <= zip.size() && u32(zip, at) == 0x02014b50) {
    uint32_t name_length = u16(zip, at + 28), extra = u16(zip, at + 30), comment = u16(zip, at + 32);
    std::string name = zip.substr(at + 46, name_length);
    out[name].made_by = u16(zip, at + 4);
    out[name].external = u32(zip, at + 38);
    at += 46 + name_length + extra + comment;
  }
  EXPECT_EQ(u32(zip, at), 0x06054b50u);  // the end record follows
  return out;
}

// Name -> content, read back with libzip.
std::map<std::string, std::string> unzip(const std::string& zip) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(archive);
  return out;
}

class ScenarioZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvex-zip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    folder_ = root_ / "op_test.Altis";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path root_, folder_;
};

TEST_F(ScenarioZipTest, AnEmptyFolderGivesAnArchiveWithoutEntries) {
  fs::create_directories(folder_ / "empty");
  auto zip = zip_scenario_folder(folder_, "op_test.Altis");
  ASSERT_TRUE(zip.has_value()) << zip.error().full_text();
  EXPECT_TRUE(unzip(*zip).empty());
}

// A folder or file listed as such and swapped for a link before the walk opens it is left out.
TEST_F(ScenarioZipTest, AnEntrySwappedForALinkAfterTheListingIsLeftOut) {
  write(root_ / "outside" / "secret.txt", "secret");
  for (const char* swapped : {"scripts", "notes.sqf"}) {
    SCOPED_TRACE(swapped);
    fs::remove_all(folder_);
    write(folder_ / "mission.sqm", "m");
    write(folder_ / "scripts" / "init.sqf", "mine");
    write(folder_ / "notes.sqf", "notes");
    testing::on_listing_entry(swapped, [&] {
      fs::rename(folder_ / swapped, root_ / "moved");
      fs::remove_all(root_ / "moved");
      fs::create_symlink(std::string(swapped) == "scripts" ? root_ / "outside" : root_ / "outside" / "secret.txt",
                         folder_ / swapped);
    });
    auto zip = zip_scenario_folder(folder_, "N");
    EXPECT_TRUE(testing::listing_action_ran());
    ASSERT_TRUE(zip.has_value()) << zip.error().full_text();
    auto entries = unzip(*zip);
    EXPECT_EQ(entries.count("N/mission.sqm"), 1u);
    for (const auto& [name, content] : entries) EXPECT_NE(content, "secret") << name;
    EXPECT_EQ(entries.count("N/scripts/secret.txt"), 0u);
  }
}

// Folders with folders beside them at every level, far deeper than the descriptors allowed.
TEST_F(ScenarioZipTest, ATreeDeeperThanTheDescriptorLimitIsPacked) {
  testing::make_deep_tree(folder_, 200, true);
  Result<std::string> zip;
  {
    testing::DescriptorLimit limit(16);
    zip = zip_scenario_folder(folder_, "N");
  }
  ASSERT_TRUE(zip.has_value()) << zip.error().full_text();
  auto entries = unzip(*zip);
  EXPECT_EQ(entries.size(), 201u);
  std::string path = "N/";
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(entries[path + "b/f"], "x") << i;
    path += "d/";
  }
  EXPECT_EQ(entries[path + "f"], "x");
}

TEST_F(ScenarioZipTest, PacksRegularFilesUnderTheNameAndSkipsEverythingElse) {
  write(folder_ / "mission.sqm", "class Mission {};");
  write(folder_ / ".hidden", "h");
  write(folder_ / "scripts" / "deep" / "init.sqf", std::string(5000, 'a'));
  write(folder_ / "a\\b.sqf", "backslash");
  write(folder_ / "brief\xc3\xa9.sqf", "accent");
  write(folder_ / "bad\xff.sqf", "not utf-8");
  fs::create_directories(folder_ / "empty" / "inner");
  ::chmod((folder_ / "mission.sqm").c_str(), 0700);
  write(root_ / "secret.txt", "outside");
  fs::create_symlink(root_ / "secret.txt", folder_ / "link.txt");
  fs::create_directory_symlink(root_, folder_ / "linked_folder");
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);

  auto zip = zip_scenario_folder(folder_, "op_test.Altis");
  ASSERT_TRUE(zip.has_value()) << zip.error().full_text();
  const std::map<std::string, std::string> expected = {
      {"op_test.Altis/mission.sqm", "class Mission {};"},
      {"op_test.Altis/.hidden", "h"},
      {"op_test.Altis/scripts/deep/init.sqf", std::string(5000, 'a')},
      {"op_test.Altis/a/b.sqf", "backslash"},
      {"op_test.Altis/brief\xc3\xa9.sqf", "accent"},
      {"op_test.Altis/bad\xef\xbf\xbd.sqf", "not utf-8"},
  };
  EXPECT_EQ(unzip(*zip), expected);

  auto raw = raw_entries(*zip);
  ASSERT_EQ(raw.size(), expected.size());
  for (const auto& [name, e] : raw) {
    SCOPED_TRACE(name);
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ(e.flags, ascii ? 0u : 0x800u);
    EXPECT_EQ(e.version_needed, 20u);
    EXPECT_EQ(e.method, 8u);
    EXPECT_EQ(e.time, 0u);
    EXPECT_EQ(e.date, 0x0021u);
    EXPECT_EQ(e.extra_length, 0u);
    EXPECT_EQ(e.made_by >> 8, 3u);
    EXPECT_EQ(e.external >> 16, 0100644u);
  }
}

TEST_F(ScenarioZipTest, ThirtyTwoMebibytesPassAndOneByteMoreDoesNot) {
  // Sparse files: the size counts, not what the disk holds.
  ASSERT_EQ(::truncate((write(folder_ / "big.paa", ""), (folder_ / "big.paa").c_str()), kScenarioZipLimit - 1), 0);
  write(folder_ / "one", "1");
  auto zip = zip_scenario_folder(folder_, "op_test.Altis");
  ASSERT_TRUE(zip.has_value()) << zip.error().full_text();
  EXPECT_EQ(unzip(*zip).at("op_test.Altis/big.paa").size(), kScenarioZipLimit - 1);

  write(folder_ / "sub" / "two", "2");
  auto over = zip_scenario_folder(folder_, "op_test.Altis");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().full_text(), "the scenario folder is larger than 32 MB");
}

TEST_F(ScenarioZipTest, TheLimitCountsWhatIsReadNotWhatFilesClaim) {
  // The kernel's files claim no size and still hold text.
  const fs::path claims_nothing = "/proc/sys/kernel/random";
  if (!fs::is_regular_file(claims_nothing / "boot_id") || fs::file_size(claims_nothing / "boot_id") != 0)
    GTEST_SKIP() << "no kernel files of size 0 to read here";
  auto zip = zip_scenario_folder(claims_nothing, "r", 1 << 20);
  ASSERT_TRUE(zip.has_value()) << zip.error().full_text();
  EXPECT_EQ(unzip(*zip).at("r/boot_id").size(), 37u);
  auto over = zip_scenario_folder(claims_nothing, "r", 16);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().full_text(), "the scenario folder is larger than 0 MB");
}

TEST_F(ScenarioZipTest, AFolderThatCannotBeListedFailsWithTheSystemText) {
  auto zip = zip_scenario_folder(root_ / "missing", "x");
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().chain().size(), 1u);
  write(root_ / "file", "x");
  EXPECT_FALSE(zip_scenario_folder(root_ / "file", "x").has_value());
}

}  // namespace
}  // namespace orvex
