// Archives from outside with more than one central directory, through each reader that refuses
// an entry name holding a NUL: the Eden draft install and the radio mod's plug-in archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "eden/draft.h"
#include "support/raw_zip.h"
#include "support/zip_reader_names.h"
#include "support/scratch_dir.h"
#include "teamspeak/plugin_files.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::raw_zip;
using testing::RawZipEntry;
using testing::ScratchDir;

// What a reader made of an archive: the files it would install, or the cause of its error.
struct Outcome {
  std::vector<std::string> files;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "files {";
  for (const auto& f : o.files) *out << " \"" << f << "\"";
  *out << " } error \"" << o.error << "\"";
}

Outcome installed(std::vector<std::string> files) { return {std::move(files), ""}; }
Outcome refused(std::string error) { return {{}, std::move(error)}; }
Outcome refused(const Error& error) { return refused(error.chain().back()); }

std::string nul_named(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(1, '\0') + std::string(after);
}

// The draft unpacked into a folder of its own.
Outcome draft_install(const std::string& bytes) {
  auto draft = Draft::open(bytes, "op.Altis", kWindowsPathUnits);
  if (!draft) return refused(draft.error());
  ScratchDir into;
  auto files = draft->unpack(into.path());
  if (!files) return refused(files.error());
  Outcome out;
  for (const auto& e : fs::recursive_directory_iterator(into.path()))
    if (e.is_regular_file()) out.files.push_back(e.path().lexically_relative(into.path()).string());
  std::sort(out.files.begin(), out.files.end());
  return out;
}

// The archive in a TFAR mod's folder, as the plug-in set-up looks for it.
Outcome plugin_archive(const std::string& bytes) {
  ScratchDir mod;
  testing::put_file(mod / "teamspeak/a.ts3_plugin", bytes);
  auto files = teamspeak::find_radio_mod_plugin(teamspeak::RadioKind::tfar, mod.path());
  if (!files) return refused(files.error());
  Outcome out;
  for (const auto& f : *files) out.files.push_back(f.name);
  std::sort(out.files.begin(), out.files.end());
  return out;
}

// Where two directories disagree on a NUL, a re-read of the names that took another one than the
// zip reader would find no NUL where the reader shows a blank. Where both fit and differ only in
// plain names, zip readers choose apart (libzip 1.9 the first, 1.11 the last): the outcome is
// that of the directory this system's reader takes.
TEST(TwoCentralDirectories, AnArchiveWhoseDirectoriesDisagreeIsRefusedByEveryReader) {
  struct User {
    const char* name;
    std::function<Outcome(const std::string&)> read;
    std::string folder;    // where the user's entries lie in the archive
    std::string file;      // a file name of the user's kind
    bool passes_over_nul;  // rather than refusing the archive
  };
  const User users[] = {
      {"the draft install", draft_install, "", ".sqf", false},
      {"the plug-in archive", plugin_archive, "plugins/", ".dll", true},
  };
  for (const User& u : users) {
    SCOPED_TRACE(u.name);
    const std::string ok = u.folder + "ok" + u.file, nul = u.folder + nul_named("a", "b" + u.file),
                      blank = u.folder + "a b" + u.file, other = u.folder + "other" + u.file;
    const std::vector<RawZipEntry> entries = {{ok, "ok"}, {nul, "hidden"}};
    const std::vector<RawZipEntry> plain = {{ok, "ok"}, {blank, "shown"}};
    const std::string inconsistent = "Zip archive inconsistent";
    const Outcome nul_refused = u.passes_over_nul ? installed({"ok" + u.file})
                                                  : refused("the draft has an unsafe path: " + nul_named("a", "b.sqf"));
    struct Case {
      const char* what;
      std::string bytes;
      Outcome outcome;
    };
    // The outcome of plain names as read from the last directory where this system's zip
    // reader takes it for `bytes` (it shows `last_name` there), else as from the first.
    auto as_taken = [&](const std::string& bytes, const std::string& last_name, Outcome from_first,
                        Outcome from_last) {
      auto shown = testing::libzip_raw_names(bytes);
      EXPECT_TRUE(shown) << "the zip reader doesn't open it";
      bool last = shown && std::find(shown->begin(), shown->end(), last_name) != shown->end();
      return last ? from_last : from_first;
    };
    const std::string last_plain = raw_zip(plain, {{ok, other}}), last_nul = raw_zip(plain, {{other, nul}});
    const Case cases[] = {
        {"one directory, a NUL in a name", raw_zip(entries), nul_refused},
        {"the NUL in the first directory, a blank in the last", raw_zip(entries, {{ok, blank}}),
         refused(inconsistent)},
        {"a blank in the first directory, the NUL in the last", raw_zip(plain, {{ok, nul}}), refused(inconsistent)},
        {"the NUL in both", raw_zip(entries, {{ok, nul}}), nul_refused},
        {"the same plain names in both", raw_zip(plain, {{ok, blank}}),
         installed({"a b" + u.file, "ok" + u.file})},
        {"a last directory of other names", last_plain,
         as_taken(last_plain, other, installed({"a b" + u.file, "ok" + u.file}),
                  installed({"ok" + u.file, "other" + u.file}))},
        {"the NUL in a last directory of other names", last_nul,
         as_taken(last_nul, other, installed({"a b" + u.file, "ok" + u.file}),
                  u.passes_over_nul ? installed({"other" + u.file})
                                    : refused("the draft has an unsafe path: " + nul_named("a", "b.sqf")))},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(u.read(c.bytes), c.outcome);
    }
  }
}

}  // namespace
}  // namespace orvex
