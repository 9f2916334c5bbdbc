#include "teamspeak/plugin_files.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <tuple>
#include <cerrno>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "embedded/windows_modules.h"
#include "support/descriptor_limit.h"
#include "support/open_hook.h"
#include "support/raw_zip.h"
#include "support/scratch_dir.h"
#include "teamspeak/zip_fixture.h"

namespace orvex::teamspeak {
namespace {

using testing::put_file;
using testing::ScratchDir;
using testing::write_zip;
using testing::ZipEntry;
using Kind = ZipEntry::Kind;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string module_bytes(std::string_view version) {
  std::string bytes = "MZ-fake-module-";
  bytes += "ORVEX-RADIO-VERSION=";
  bytes += version;
  bytes += '\0';
  bytes += "-tail";
  return bytes;
}

std::vector<std::string> names(const std::vector<PluginFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

TEST(RadioModPlugin, Acre2TakesTheDllsOfItsPluginFolder) {
  ScratchDir d;
  EXPECT_TRUE(find_radio_mod_plugin(RadioKind::acre2, d / "none")->empty());
  put_file(d / "@acre2/plugin/acre2_win32.dll", "32");
  fs::create_directories(d / "@acre2/plugin/acre2_win64.dll");
  auto files = find_radio_mod_plugin(RadioKind::acre2, d / "@acre2");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<PluginFile>{{"acre2_win32.dll", "32"}}));
  fs::remove(d / "@acre2/plugin/acre2_win64.dll");
  put_file(d / "@acre2/plugin/acre2_win64.dll", "64");
  EXPECT_EQ(names(*find_radio_mod_plugin(RadioKind::acre2, d / "@acre2")),
            (std::vector<std::string>{"acre2_win64.dll", "acre2_win32.dll"}));
}

TEST(RadioModPlugin, TfarArchiveEntriesBelowPlugins) {
  ScratchDir d;
  write_zip(d / "@tfar/teamspeak/task_force_radio.TS3_PLUGIN",
            {{"package.ini", "x"},
             {"plugins/", "", Kind::folder},
             {"plugins/tfar_win64.dll", "dll"},
             {"plugins/TFAR/sounds/a.wav", "wav", Kind::store},
             {"Plugins/x.dll", "other case"},
             {"plugins/link.dll", "target", Kind::symlink},
             {"plugins/../escape.dll", "out"}});
  put_file(d / "@tfar/teamspeak/.ts3_plugin", "not an archive");
  auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
  ASSERT_TRUE(files) << files.error().full_text();
  EXPECT_EQ(*files, (std::vector<PluginFile>{{"tfar_win64.dll", "dll"}, {"TFAR/sounds/a.wav", "wav"}}));
}

TEST(RadioModPlugin, BadArchivesFailWithTheirPath) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  std::vector<Case> cases = {
      {"encrypted", {{"plugins/a.dll", "secret bytes", Kind::encrypted}}},
      {"bzip2", {{"readme.txt", std::string(100, 'a'), Kind::bzip2}, {"plugins/a.dll", "x"}}},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    fs::path archive = d / "@tfar/teamspeak/a.ts3_plugin";
    write_zip(archive, c.entries);
    auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
    ASSERT_FALSE(files) << c.what;
    EXPECT_EQ(files.error().chain().front(), "reading " + archive.string()) << c.what;
  }
  ScratchDir d;
  fs::create_directories(d / "@tfar/teamspeak/z.ts3_plugin");
  auto folder = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "reading " + (d / "@tfar/teamspeak/z.ts3_plugin").string());
}

TEST(RadioModPlugin, BrokenCrcFailsTheArchive) {
  ScratchDir d;
  fs::path archive = d / "@tfar/teamspeak/a.ts3_plugin";
  std::string payload(64, 'Q');
  write_zip(archive, {{"plugins/a.dll", payload, Kind::store}});
  std::string bytes = slurp(archive);
  auto at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 10] = 'R';
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(), "reading " + archive.string());
}

// The archive's bytes with each `from` (names stand in both headers) made `to`.
std::string renamed(std::string bytes, std::string_view from, std::string_view to) {
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
    bytes.replace(at, from.size(), to);
  return bytes;
}

// An Info-ZIP UTF-8 name field for the entry `raw`, standing in for its name. libzip won't set
// that field itself, so another id is set and then changed in the bytes.
void add_utf8_name(const fs::path& archive, const std::string& raw, std::string_view utf8) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), 0, &err);
  ASSERT_NE(z, nullptr);
  zip_int64_t index = zip_name_locate(z, raw.c_str(), ZIP_FL_ENC_RAW);
  ASSERT_GE(index, 0);
  std::string data(1, '\x01');
  auto crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
  for (int i = 0; i < 4; ++i) data += static_cast<char>(crc >> (8 * i));
  data += utf8;
  ASSERT_EQ(zip_file_extra_field_set(z, static_cast<zip_uint64_t>(index), 0x7074, ZIP_EXTRA_FIELD_NEW,
                                     reinterpret_cast<const zip_uint8_t*>(data.data()),
                                     static_cast<zip_uint16_t>(data.size()), ZIP_FL_CENTRAL | ZIP_FL_LOCAL),
            0)
      << zip_strerror(z);
  ASSERT_EQ(zip_close(z), 0);
  std::string field = std::string("tp", 2) + static_cast<char>(data.size()) + '\0' + data;
  std::string bytes = slurp(archive);
  ASSERT_NE(bytes.find(field), std::string::npos);
  field[0] = 'u';
  bytes = renamed(bytes, std::string("tp", 2) + field.substr(2), field);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

// The zip reader shows a NUL in a name as a blank, and its versions differ on a UTF-8 form with
// a control character; such an entry names no file to install.
TEST(RadioModPlugin, AnEntryNameWithANulIsPassedOver) {
  const std::string nul_name("plugins/a\0b.dll", 15);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"in the name",
       [&](const fs::path& archive) {
         write_zip(archive, {{"plugins/aXb.dll", "hidden"}, {"plugins/ok.dll", "ok"}});
         std::string bytes = renamed(slurp(archive), "aXb", std::string_view("a\0b", 3));
         std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"in the UTF-8 form of the name",
       [&](const fs::path& archive) {
         write_zip(archive, {{"plugins/aXb.dll", "hidden"}, {"plugins/ok.dll", "ok"}});
         add_utf8_name(archive, "plugins/aXb.dll", nul_name);
       }},
      {"a control character in the UTF-8 form of the name",
       [&](const fs::path& archive) {
         write_zip(archive, {{"plugins/aXb.dll", "hidden"}, {"plugins/ok.dll", "ok"}});
         add_utf8_name(archive, "plugins/aXb.dll", "plugins/a\x1b[2J.dll");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    c.make(d / "@tfar/teamspeak/a.ts3_plugin");
    auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
    ASSERT_TRUE(files) << files.error().full_text();
    EXPECT_EQ(*files, (std::vector<PluginFile>{{"ok.dll", "ok"}}));
    ASSERT_EQ(install_plugin_files(*files, d / "plugins"), PluginState::installed);
    std::vector<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(d / "plugins")) on_disk.push_back(e.path().filename());
    EXPECT_EQ(on_disk, std::vector<std::string>{"ok.dll"});
  }
}

// Windows tools store a non-ASCII name in a legacy code page with its UTF-8 form beside it.
TEST(RadioModPlugin, ANameGivenInUtf8BesideTheStoredOneIsTheEntrysName) {
  using orvex::testing::unicode_named;
  ScratchDir d;
  put_file(d / "@tfar/teamspeak/a.ts3_plugin",
           orvex::testing::raw_zip({unicode_named("plugins/TFAR/\x81.wav", "plugins/TFAR/\xc3\xbc.wav", "wav"),
                                    unicode_named("plugins/ok.dll", "plugins/../../escape.dll", "out"),
                                    {"plugins/tfar_win64.dll", "dll"}}));
  auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
  ASSERT_TRUE(files) << files.error().full_text();
  EXPECT_EQ(*files, (std::vector<PluginFile>{{"TFAR/\xc3\xbc.wav", "wav"}, {"tfar_win64.dll", "dll"}}));
  ASSERT_EQ(install_plugin_files(*files, d / "plugins"), PluginState::installed);
  EXPECT_EQ(slurp(d / "plugins/TFAR/\xc3\xbc.wav"), "wav");
}

TEST(RadioModPlugin, FallbackFolderWhenArchivesGiveNothing) {
  ScratchDir d;
  write_zip(d / "@tfar/teamspeak/a.ts3_plugin", {{"package.ini", "x"}});
  EXPECT_TRUE(find_radio_mod_plugin(RadioKind::tfar, d / "@tfar")->empty());
  fs::path plugins = d / "@tfar/teamspeak/TeamSpeak 3 Client/plugins";
  put_file(plugins / "tfar_win64.dll", "dll");
  put_file(plugins / "TFAR/radio.wav", "wav");
  ASSERT_EQ(::mkfifo((plugins / "pipe").c_str(), 0644), 0);
  auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
  ASSERT_TRUE(files) << files.error().full_text();
  auto got = names(*files);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"TFAR/radio.wav", "tfar_win64.dll"}));
}

TEST(RadioModPlugin, TooLargeArchiveIsRefused) {
  ScratchDir d;
  fs::path archive = d / "@tfar/teamspeak/a.ts3_plugin";
  write_zip(archive, {{"plugins/a.dll", "x", Kind::store}, {"plugins/b.dll", "y", Kind::store}});
  // The central directory claims the second entry is 256 MiB.
  std::string bytes = slurp(archive);
  auto second = bytes.find("PK\x01\x02", bytes.find("PK\x01\x02") + 4);
  ASSERT_NE(second, std::string::npos);
  uint32_t claimed = static_cast<uint32_t>(kArchiveLimit);
  for (int i = 0; i < 4; ++i) bytes[second + 24 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().chain().back(), "the radio mod's plugin files add up to more than 256 MiB");
}

// Rewrites the size an archive declares for an entry, in its local header and in the central
// directory; its data and CRC-32 stay as they are.
std::string declare_size(std::string bytes, std::string_view entry, uint32_t size) {
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  for (auto [signature, name_at, size_at] : {std::tuple{std::string_view("PK\x03\x04"), 30, 22},
                                             std::tuple{std::string_view("PK\x01\x02"), 46, 24}}) {
    for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
      if (bytes.compare(at + name_at, entry.size(), entry) == 0) put(at + size_at);
  }
  return bytes;
}

TEST(RadioModPlugin, ArchivesThatLieAreDamaged) {
  ScratchDir d;
  write_zip(d / "honest.zip", {{"plugins/a.dll", std::string(1 << 20, 'A')}});
  struct Case {
    const char* what;
    std::string bytes;
    std::string cause;
  };
  const Case cases[] = {
      {"an empty file", "", "Not a zip archive"},
      {"an entry that unpacks past its size", declare_size(slurp(d / "honest.zip"), "plugins/a.dll", 1000),
       "a.dll: the entry holds more than the archive says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir m;
    fs::path archive = m / "@tfar/teamspeak/a.ts3_plugin";
    put_file(archive, c.bytes);
    auto files = find_radio_mod_plugin(RadioKind::tfar, m / "@tfar");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().chain().front(), "reading " + archive.string());
    EXPECT_EQ(files.error().chain().back(), c.cause);
  }
}

TEST(RadioModPlugin, OneLimitForAllTheFilesOfALookUp) {
  const std::string part(40 << 10, 'x');  // two of them pass the limit, one doesn't
  const PluginLookup lookup{std::nullopt, 64 << 10};
  struct Case {
    const char* what;
    RadioKind kind;
    std::function<void(const fs::path&)> make;
    bool fits;
  };
  const Case cases[] = {
      {"one archive", RadioKind::tfar,
       [&](const fs::path& mod) { write_zip(mod / "teamspeak/a.ts3_plugin", {{"plugins/a.dll", part}}); }, true},
      {"two archives", RadioKind::tfar,
       [&](const fs::path& mod) {
         write_zip(mod / "teamspeak/a.ts3_plugin", {{"plugins/a.dll", part}});
         write_zip(mod / "teamspeak/b.ts3_plugin", {{"plugins/b.dll", part}});
       },
       false},
      {"the folder beside the archives", RadioKind::tfar,
       [&](const fs::path& mod) {
         put_file(mod / "teamspeak/TeamSpeak 3 Client/plugins/a.dll", part);
         put_file(mod / "teamspeak/TeamSpeak 3 Client/plugins/b.dll", part);
       },
       false},
      {"both ACRE2 files", RadioKind::acre2,
       [&](const fs::path& mod) {
         put_file(mod / "plugin/acre2_win64.dll", part);
         put_file(mod / "plugin/acre2_win32.dll", part);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    c.make(d / "@radio");
    auto files = find_radio_mod_plugin(c.kind, d / "@radio", lookup);
    if (c.fits) {
      ASSERT_TRUE(files) << files.error().full_text();
      EXPECT_EQ(files->size(), 1u);
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().chain().back(), "the radio mod's plugin files add up to more than 256 MiB");
    }
  }
}

TEST(RadioModPlugin, EntriesInstalledAsTheyAreAreNotUnpackedAgain) {
  ScratchDir d;
  write_zip(d / "@tfar/teamspeak/a.ts3_plugin",
            {{"plugins/tfar_win64.dll", "dll v1"}, {"plugins/TFAR/a.wav", "wav", Kind::store}});
  const PluginLookup lookup{d / "plugins"};
  auto first = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar", lookup);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(*first, (std::vector<PluginFile>{{"tfar_win64.dll", "dll v1"}, {"TFAR/a.wav", "wav"}}));
  EXPECT_EQ(install_plugin_files(*first, d / "plugins"), PluginState::installed);

  auto again = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar", lookup);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(*again, (std::vector<PluginFile>{{"tfar_win64.dll", "", true}, {"TFAR/a.wav", "", true}}));
  EXPECT_EQ(install_plugin_files(*again, d / "plugins"), PluginState::up_to_date);

  // Same size, other bytes: that one is unpacked and written again.
  put_file(d / "plugins/TFAR/a.wav", "WAV");
  auto changed = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar", lookup);
  ASSERT_TRUE(changed) << changed.error().full_text();
  EXPECT_EQ(*changed, (std::vector<PluginFile>{{"tfar_win64.dll", "", true}, {"TFAR/a.wav", "wav"}}));
  EXPECT_EQ(install_plugin_files(*changed, d / "plugins"), PluginState::installed);
  EXPECT_EQ(slurp(d / "plugins/TFAR/a.wav"), "wav");
}

TEST(RadioModPlugin, TheLastArchiveWithANameDecidesWhatStays) {
  ScratchDir d;
  write_zip(d / "@tfar/teamspeak/a.ts3_plugin", {{"plugins/x.dll", "one"}});
  write_zip(d / "@tfar/teamspeak/b.ts3_plugin", {{"plugins/x.dll", "two"}});
  std::string last;  // in the order the folder lists them
  for (const auto& entry : fs::directory_iterator(d / "@tfar/teamspeak"))
    last = entry.path().filename() == "a.ts3_plugin" ? "one" : "two";
  const PluginLookup lookup{d / "plugins"};
  auto first = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar", lookup);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(install_plugin_files(*first, d / "plugins"), PluginState::installed);
  EXPECT_EQ(slurp(d / "plugins/x.dll"), last);
  auto again = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar", lookup);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(*again, (std::vector<PluginFile>{{"x.dll", "", true}, {"x.dll", "", true}}));
  EXPECT_EQ(install_plugin_files(*again, d / "plugins"), PluginState::up_to_date);
  EXPECT_EQ(slurp(d / "plugins/x.dll"), last);
}

// Far more archives, or folder levels, than the descriptors allowed: the look-up holds a few.
TEST(RadioModPlugin, ALookUpHoldsAFewDescriptorsWhateverTheArchivesAndFolders) {
  constexpr int kMany = 150;
  ScratchDir d;
  for (int i = 0; i < kMany; ++i)
    write_zip(d / "@tfar/teamspeak" / ("a" + std::to_string(i) + ".ts3_plugin"),
              {{"plugins/f" + std::to_string(i) + ".dll", std::to_string(i)}});
  orvex::testing::make_deep_tree(d / "@deep/teamspeak/TeamSpeak 3 Client/plugins", 200, true);
  Result<std::vector<PluginFile>> archives, installed, deep;
  {
    orvex::testing::DescriptorLimit limit(16);
    archives = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
    if (archives) (void)install_plugin_files(*archives, d / "plugins");
    installed = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar", {d / "plugins"});
    deep = find_radio_mod_plugin(RadioKind::tfar, d / "@deep");
  }
  ASSERT_TRUE(archives) << archives.error().full_text();
  ASSERT_EQ(archives->size(), static_cast<size_t>(kMany));
  for (const PluginFile& f : *archives) EXPECT_EQ("f" + f.bytes + ".dll", f.name);
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_EQ(installed->size(), static_cast<size_t>(kMany));
  for (const PluginFile& f : *installed) EXPECT_TRUE(f.unchanged) << f.name;
  ASSERT_TRUE(deep) << deep.error().full_text();
  EXPECT_EQ(deep->size(), 201u);
  std::string bottom;
  for (int i = 0; i < 200; ++i) bottom += "d/";
  const auto listed = names(*deep);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), bottom + "f"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "b/f"), 1);
}

// An archive is read twice, once for its entries and once to unpack them: one replaced in
// between fails the look-up rather than mixing the two.
TEST(RadioModPlugin, AnArchiveReplacedBetweenItsReadingsFailsTheLookUp) {
  ScratchDir d;
  fs::path archive = d / "@tfar/teamspeak/a.ts3_plugin";
  write_zip(archive, {{"plugins/x.dll", "one"}});
  orvex::testing::on_opening("a.ts3_plugin", [&] {
    orvex::testing::on_opening("a.ts3_plugin", [&] { write_zip(archive, {{"plugins/y.dll", "two"}}); });
  });
  auto files = find_radio_mod_plugin(RadioKind::tfar, d / "@tfar");
  EXPECT_TRUE(orvex::testing::opening_action_ran());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().full_text(), "reading " + archive.string() + ": the archive changed while it was being read");
}

TEST(RadioPluginFiles, ModuleThenKey) {
  auto module = modules::radio_plugin_module();
  auto files = radio_plugin_files("");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "orvex_radio_win64.dll");
  EXPECT_EQ(files[0].bytes.size(), module.size());
  EXPECT_EQ(names(radio_plugin_files("abc")), (std::vector<std::string>{"orvex_radio_win64.dll", "orvex_radio/key"}));
  EXPECT_EQ(radio_plugin_files("abc")[1].bytes, "abc");
}

TEST(PluginsDir, ConfigLocationDecides) {
  ScratchDir d;
  proton::PrefixFolders roaming{{}, d / "Roaming"};
  fs::path exe = d / "TS/ts3client_win64.exe";
  struct Case {
    std::optional<std::string> ini;
    bool in_program_folder;
  } cases[] = {
      {std::nullopt, false},
      {"[app]\r\nConfigLocation = 0\r\n", true},
      {"configlocation=1\n", false},
      {"other=0\nCONFIGLOCATION=0", true},
      {"configlocation=00\n", false},
      {"configlocation=0\xff\n", false},
  };
  for (const Case& c : cases) {
    fs::remove(d / "TS/config_location.ini");
    if (c.ini) put_file(d / "TS/config_location.ini", *c.ini);
    auto dir = find_teamspeak_plugins_dir(exe, roaming);
    EXPECT_EQ(dir, c.in_program_folder ? d / "TS/config/plugins" : d / "Roaming/TS3Client/plugins") << *c.ini;
  }
  EXPECT_EQ(find_teamspeak_plugins_dir(exe, {}), std::nullopt);
  EXPECT_EQ(find_teamspeak_plugins_dir(std::nullopt, roaming), d / "Roaming/TS3Client/plugins");
}

TEST(InstallPluginFiles, WritesThenUpToDate) {
  ScratchDir d;
  std::vector<PluginFile> files{{"acre2_win64.dll", "a"}, {"orvex_radio/key", "k1"}};
  EXPECT_EQ(install_plugin_files(files, d / "plugins"), PluginState::installed);
  EXPECT_EQ(slurp(d / "plugins/acre2_win64.dll"), "a");
  EXPECT_EQ(install_plugin_files(files, d / "plugins"), PluginState::up_to_date);
  struct stat st{};
  ASSERT_EQ(::stat((d / "plugins/orvex_radio/key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  files[1].bytes = "k2";
  EXPECT_EQ(install_plugin_files(files, d / "plugins"), PluginState::installed);
  EXPECT_EQ(slurp(d / "plugins/orvex_radio/key"), "k2");
  EXPECT_FALSE(fs::exists(d / "plugins/orvex_radio/key.orvex-tmp"));
}

TEST(InstallPluginFiles, NeverDowngradesTheRadioPlugin) {
  struct Case {
    std::optional<std::string> installed;
    std::string carried;
    bool replaced;
  } cases[] = {
      {module_bytes("0.3.0"), module_bytes("0.2.0"), false},
      {module_bytes("0.1.9"), module_bytes("0.2.0"), true},
      {module_bytes("0.2.0") + "other", module_bytes("0.2.0"), true},
      {"no marker", module_bytes("0.2.0"), true},
      {module_bytes("0.1.0"), "carried without marker", false},
      {std::nullopt, module_bytes("0.2.0"), true},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    if (c.installed) put_file(d / "p/orvex_radio_win64.dll", *c.installed);
    auto state = install_plugin_files({{"orvex_radio_win64.dll", c.carried}}, d / "p");
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, c.replaced ? PluginState::installed : PluginState::up_to_date);
    EXPECT_EQ(slurp(d / "p/orvex_radio_win64.dll"), c.replaced ? c.carried : *c.installed);
  }
}

TEST(InstallPluginFiles, NameChecks) {
  struct Case {
    std::string name;
    std::optional<std::string> lands;  // none: refused
  } cases[] = {
      {"../x.dll", std::nullopt}, {"/x.dll", std::nullopt}, {"./x.dll", std::nullopt},
      {"a/../x.dll", std::nullopt}, {"", std::nullopt},     {"a//b/./c.dll", "a/b/c.dll"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    auto state = install_plugin_files({{c.name, "bytes"}}, d / "p");
    if (!c.lands) {
      ASSERT_FALSE(state) << c.name;
      EXPECT_EQ(state.error().full_text(), "unexpected plugin file name " + c.name);
      EXPECT_FALSE(fs::exists(d / "p"));
    } else {
      EXPECT_EQ(state, PluginState::installed);
      EXPECT_EQ(slurp(d / "p" / *c.lands), "bytes");
    }
  }
}

TEST(InstallPluginFiles, NothingIsWrittenThroughALink) {
  struct Case {
    const char* what;
    std::string name;
    std::string link;  // below the plug-in folder, to a file or folder outside it
    bool installs;
  };
  const Case cases[] = {
      {"at the temporary file", "tfar_win64.dll", "tfar_win64.dll.orvex-tmp", true},
      {"at the key's temporary file", "orvex_radio/key", "orvex_radio/key.orvex-tmp", true},
      {"at the target", "acre2_win64.dll", "acre2_win64.dll", true},
      {"at a folder on the way", "TFAR/sounds/a.wav", "TFAR", false},
      {"at the key's folder", "orvex_radio/key", "orvex_radio", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    put_file(d / "outside/victim", "kept");
    fs::create_directories((d / "p" / c.link).parent_path());
    bool to_folder = !c.installs;
    fs::create_symlink(to_folder ? d / "outside" : d / "outside/victim", d / "p" / c.link);
    auto state = install_plugin_files({{c.name, "new bytes"}}, d / "p");
    if (c.installs) {
      EXPECT_EQ(state, PluginState::installed);
      EXPECT_EQ(slurp(d / "p" / c.name), "new bytes");
      EXPECT_FALSE(fs::is_symlink(d / "p" / c.name));
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().full_text(), "Too many levels of symbolic links (os error 40)");
    }
    EXPECT_EQ(slurp(d / "outside/victim"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "outside"), fs::directory_iterator()), 1);
  }
}

// A folder on the way swapped for a link to a folder outside, right as the file is created in it.
TEST(InstallPluginFiles, AFolderSwappedForALinkAsTheFileIsWrittenIsNotWrittenThrough) {
  struct Case {
    std::string name;
    std::string swapped;  // the folder below the plug-in folder
  };
  const Case cases[] = {
      {"TFAR/a.wav", "TFAR"},
      {"TFAR/sounds/a.wav", "TFAR/sounds"},
      {"orvex_radio/key", "orvex_radio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    put_file(d / "outside/victim", "kept");
    fs::create_directories(d / "p" / c.swapped);
    const std::string leaf = fs::path(c.name).filename().string();
    orvex::testing::on_opening(leaf + ".orvex-tmp", [&] {
      fs::rename(d / "p" / c.swapped, d / "moved");
      fs::create_directory_symlink(d / "outside", d / "p" / c.swapped);
    });
    auto state = install_plugin_files({{c.name, "new bytes"}}, d / "p");
    EXPECT_TRUE(orvex::testing::opening_action_ran());
    EXPECT_EQ(state, PluginState::installed);
    EXPECT_EQ(slurp(d / "moved" / leaf), "new bytes");
    EXPECT_EQ(slurp(d / "outside/victim"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "outside"), fs::directory_iterator()), 1);
  }
}

std::atomic<int> renames_allowed{0};
int rename_until_refused(int dir, const char* from, const char* to) {
  if (renames_allowed-- > 0) return ::renameat(dir, from, dir, to);
  errno = EACCES;
  return -1;
}
int rename_failing_otherwise(int, const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(InstallPluginFiles, LockedStopsWithoutTouchingLaterEntries) {
  ScratchDir d;
  std::vector<PluginFile> files{{"a.dll", "new a"}, {"b.dll", "new b"}, {"c.dll", "new c"}};
  put_file(d / "p/b.dll", "old b");
  renames_allowed = 1;
  EXPECT_EQ(install_plugin_files(files, d / "p", rename_until_refused), PluginState::locked);
  EXPECT_EQ(slurp(d / "p/a.dll"), "new a");
  EXPECT_EQ(slurp(d / "p/b.dll"), "old b");
  EXPECT_FALSE(fs::exists(d / "p/b.dll.orvex-tmp"));
  EXPECT_FALSE(fs::exists(d / "p/c.dll"));
  EXPECT_FALSE(fs::exists(d / "p/c.dll.orvex-tmp"));

  auto other = install_plugin_files(files, d / "q", rename_failing_otherwise);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "copying " + (d / "q/a.dll").string());
}

TEST(InstallPluginFiles, ConcurrentInstallsNeverTearAFile) {
  ScratchDir d;
  std::string one(2 << 20, '1'), two(2 << 20, '2');
  std::atomic<bool> failed{false};
  auto worker = [&](const std::string& bytes) {
    for (int i = 0; i < 20; ++i)
      if (!install_plugin_files({{"tfar_win64.dll", bytes}}, d / "p")) failed = true;
  };
  std::thread a(worker, std::cref(one)), b(worker, std::cref(two));
  a.join();
  b.join();
  EXPECT_FALSE(failed);
  std::string result = slurp(d / "p/tfar_win64.dll");
  EXPECT_TRUE(result == one || result == two);
  EXPECT_FALSE(fs::exists(d / "p/tfar_win64.dll.orvex-tmp"));
}

}  // namespace
}  // namespace orvex::teamspeak
