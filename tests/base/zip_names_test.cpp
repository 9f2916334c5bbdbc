#include "base/zip_names.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "support/raw_zip.h"
#include "support/zip_reader_names.h"

namespace orvex {
namespace {

std::string le(uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

struct RawEntry {
  std::string name;
  std::string extra;
};

std::string extra_field(uint16_t id, std::string_view data) { return le(id, 2) + le(data.size(), 2) + std::string(data); }

// A Unicode Path field whose CRC-32 fits no name here, so the reader never takes it.
std::string utf8_name_field(std::string_view name) { return extra_field(0x7075, std::string("\x01\0\0\0\0", 5) + std::string(name)); }

struct Layout {
  bool zip64 = false;
  std::string comment;
};

// An archive's central directory and end records, after some bytes standing in for the
// entries' data; the reader looks at nothing else.
std::string archive(const std::vector<RawEntry>& entries, const Layout& layout = {}) {
  std::string out = "entry data standing here";
  uint64_t directory = out.size();
  for (const auto& e : entries) {
    out += std::string("PK\x01\x02", 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + le(0, 4) +
           le(0, 4) + le(e.name.size(), 2) + le(e.extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
           e.name + e.extra;
  }
  uint64_t directory_size = out.size() - directory;
  if (layout.zip64) {
    uint64_t record = out.size();
    out += std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(entries.size(), 8) +
           le(entries.size(), 8) + le(directory_size, 8) + le(directory, 8);
    out += std::string("PK\x06\x07", 4) + le(0, 4) + le(record, 8) + le(1, 4);
    out += std::string("PK\x05\x06", 4) + le(0, 2) + le(0, 2) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4) +
           le(0xffffffff, 4);
  } else {
    out += std::string("PK\x05\x06", 4) + le(0, 2) + le(0, 2) + le(entries.size(), 2) + le(entries.size(), 2) +
           le(directory_size, 4) + le(directory, 4);
  }
  return out + le(layout.comment.size(), 2) + layout.comment;
}

using Names = std::optional<std::vector<std::pair<std::string, bool>>>;

Names plain(const std::optional<std::vector<ZipRawName>>& names) {
  if (!names) return std::nullopt;
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& n : *names) out.emplace_back(n.name, n.unclear);
  return out;
}

Names from_file(std::string_view bytes, const std::vector<std::string>& shown) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fflush(file), 0);
  Names names = plain(zip_raw_names(::fileno(file), shown));
  std::fclose(file);
  return names;
}

TEST(ZipRawNames, TheDirectoryIsReadByteForByte) {
  const std::string a_nul_b("a\0b", 3);
  std::vector<RawEntry> many;
  std::vector<std::string> many_shown;
  for (int i = 0; i < 2000; ++i) {
    std::string name = "folder/" + std::string(40, 'n') + std::to_string(i);
    many.push_back({name, extra_field(0x5455, std::string(8, '\0'))});
    many_shown.push_back(name);
  }
  std::vector<std::pair<std::string, bool>> many_names_found;
  for (const auto& n : many_shown) many_names_found.emplace_back(n, false);
  const std::string false_end = std::string("PK\x05\x06", 4) + le(0, 4) + le(2, 2) + le(2, 2) + le(0, 4) + le(5000, 4);
  // A second directory and its end record after the first one's.
  auto second_directory = [](std::string first, const std::vector<RawEntry>& entries) {
    std::string more = archive(entries).substr(std::string_view("entry data standing here").size());
    uint64_t at = first.size();
    std::string directory = more.substr(0, more.size() - 22);
    return first + directory + std::string("PK\x05\x06", 4) + le(0, 4) + le(entries.size(), 2) +
           le(entries.size(), 2) + le(directory.size(), 4) + le(at, 4) + le(0, 2);
  };
  // Many end records, each leading to a directory of the same names that starts where the one
  // before began its second entry.
  std::string chained = "entry data standing here";
  const size_t chain = 1000;
  const uint64_t chain_at = chained.size();
  for (size_t i = 0; i < 2 * chain; ++i)
    chained += std::string("PK\x01\x02", 4) + std::string(24, '\0') + le(1, 2) + std::string(16, '\0') + "a";
  for (size_t i = 0; i <= chain; ++i)
    chained += std::string("PK\x05\x06", 4) + le(0, 4) + le(chain, 2) + le(chain, 2) + le(47 * chain, 4) +
               le(chain_at + 47 * i, 4) + le(0, 2);

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> shown;
    Names names;
  };
  const Case cases[] = {
      {"plain names", archive({{"a.txt", ""}, {"dir/b.txt", ""}}), {"a.txt", "dir/b.txt"},
       Names({{"a.txt", false}, {"dir/b.txt", false}})},
      {"a NUL in a name", archive({{"x", ""}, {a_nul_b, ""}}), {"x", "a b"}, Names({{"x", false}, {a_nul_b, true}})},
      {"a NUL in the UTF-8 form of a name", archive({{"aXb", utf8_name_field(a_nul_b)}}), {"aXb"},
       Names({{"aXb", true}})},
      {"a NUL in another extra field", archive({{"a", extra_field(0x5455, std::string(5, '\0'))}}), {"a"},
       Names({{"a", false}})},
      {"a UTF-8 field too short to hold a name", archive({{"a", extra_field(0x7075, std::string(5, '\0'))}}), {"a"},
       Names({{"a", false}})},
      {"an extra field longer than the room left", archive({{"a", le(0x7075, 2) + le(9, 2) + std::string(4, '\0')}}),
       {"a"}, Names({{"a", false}})},
      {"a name other than the one shown", archive({{"a.txt", ""}}), {"b.txt"}, std::nullopt},
      {"a blank shown where the name holds a blank", archive({{"a b", ""}}), {"a b"}, Names({{"a b", false}})},
      {"fewer entries than shown", archive({{"a", ""}}), {"a", "b"}, std::nullopt},
      {"no entries", archive({}), {}, Names(std::vector<std::pair<std::string, bool>>{})},
      {"a false end record in the comment", archive({{"a", ""}, {"b", ""}}, {.comment = false_end + "tail"}),
       {"a", "b"}, Names({{"a", false}, {"b", false}})},
      {"the longest comment", archive({{"a", ""}}, {.comment = std::string(65535, 'c')}), {"a"},
       Names({{"a", false}})},
      {"ZIP64 end records", archive({{"a", ""}, {a_nul_b, ""}}, {.zip64 = true}), {"a", "a b"},
       Names({{"a", false}, {a_nul_b, true}})},
      {"a directory larger than a read", archive(many), many_shown, Names(many_names_found)},
      {"cut off in the directory", archive({{"a.txt", ""}}).substr(0, 40), {"a.txt"}, std::nullopt},
      {"bytes after the end record", archive({{"a", ""}}) + "junk", {"a"}, Names({{"a", false}})},
      {"an empty file", "", {}, std::nullopt},
      {"an end record as far from the end as the zip reader looks",
       archive({{"a", ""}}, {.comment = std::string(65535, 'c')}) + "j", {"a"}, Names({{"a", false}})},
      {"a second directory of the same names", second_directory(archive({{"a", ""}, {a_nul_b, ""}}), {{"a", ""}, {a_nul_b, ""}}),
       {"a", "a b"}, Names({{"a", false}, {a_nul_b, true}})},
      {"a second directory with a blank where the first has a NUL",
       second_directory(archive({{"a", ""}, {a_nul_b, ""}}), {{"a", ""}, {"a b", ""}}), {"a", "a b"}, std::nullopt},
      {"a second directory with a NUL where the first has a blank",
       second_directory(archive({{"a", ""}, {"a b", ""}}), {{"a", ""}, {a_nul_b, ""}}), {"a", "a b"}, std::nullopt},
      {"a second directory of other names", second_directory(archive({{"a", ""}}), {{a_nul_b, ""}}), {"a"},
       Names({{"a", false}})},
      {"end records leading into one another's directories", chained, std::vector<std::string>(chain, "a"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plain(zip_raw_names(c.bytes, c.shown)), c.names);
    EXPECT_EQ(from_file(c.bytes, c.shown), c.names);
  }
}

TEST(ZipRawNames, AFileIsReadWithoutMovingItsOffset) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string bytes = archive({{"a", ""}});
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fflush(file), 0);
  int fd = ::fileno(file);
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  EXPECT_EQ(plain(zip_raw_names(fd, {"a"})), Names({{"a", false}}));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3);
  std::fclose(file);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

using testing::libzip_raw_names;

// Tools write a name in a legacy code page with its UTF-8 form beside it; the zip reader takes
// the UTF-8 form only when the field is of version 1, sits in the central directory, carries the
// CRC-32 of the stored name (a NUL counted as the blank it shows) and a name it reads as UTF-8.
// Its versions differ on a control character in that name (older ones refuse it, newer ones take
// it and show it cut at a NUL): the names are found again whichever the reader showed, and such
// an entry's name is unclear.
TEST(ZipRawNames, TheUnicodePathFieldIsTakenWhereTheZipReaderTakesIt) {
  using testing::crc_of;
  using testing::unicode_path_field;
  const std::string stored = "brief_\x81.sqf";  // "ü" in code page 437
  const std::string utf8 = "brief_\xc3\xbc.sqf";
  const std::string matching = unicode_path_field(utf8, crc_of(stored));
  struct Case {
    const char* what;
    testing::RawZipEntry entry;
    std::vector<std::string> shown;  // what a version of the reader may show
    std::string name;                // the name given back
    bool unclear = false;
  };
  const Case cases[] = {
      {"a matching field in both headers", {stored, "x", matching, matching}, {utf8}, utf8},
      {"a matching field in the central directory only", {stored, "x", matching, ""}, {utf8}, utf8},
      {"a matching field in the local header only", {stored, "x", "", matching}, {stored}, stored},
      {"the CRC-32 of another name", {stored, "x", unicode_path_field(utf8, crc_of("other"))}, {stored}, stored},
      {"version 2", {stored, "x", unicode_path_field(utf8, crc_of(stored), 2)}, {stored}, stored},
      {"no UTF-8 name", {stored, "x", unicode_path_field("", crc_of(stored))}, {stored}, stored},
      {"bytes that aren't UTF-8", {stored, "x", unicode_path_field("a\xff", crc_of(stored))}, {stored}, stored},
      {"a control character", {stored, "x", unicode_path_field("a\x01", crc_of(stored))}, {stored, "a\x01"}, stored,
       true},
      {"an escape", {stored, "x", unicode_path_field("a\x1b[2J", crc_of(stored))}, {stored, "a\x1b[2J"}, stored, true},
      {"a NUL", {stored, "x", unicode_path_field(std::string("a\0/../b", 7), crc_of(stored))}, {stored, "a"}, stored,
       true},
      {"a tab", {stored, "x", unicode_path_field("a\tb", crc_of(stored))}, {"a\tb"}, "a\tb"},
      {"a delete", {stored, "x", unicode_path_field("a\x7f", crc_of(stored))}, {"a\x7f"}, "a\x7f"},
      {"only the first such field counts",
       {stored, "x", unicode_path_field(utf8, crc_of("other")) + unicode_path_field("second", crc_of(stored))}, {stored},
       stored},
      {"a NUL in the stored name, the CRC-32 of it with a blank",
       {std::string("a\0b", 3), "x", unicode_path_field("ab", crc_of("a b"))}, {"ab"}, "ab", true},
      {"a plain name with a field of its own", {"plain", "x", unicode_path_field("pl\xc3\xa4in", crc_of("plain"))},
       {"pl\xc3\xa4in"}, "pl\xc3\xa4in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = testing::raw_zip({c.entry});
    auto shown = libzip_raw_names(bytes);
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_TRUE(std::ranges::find(c.shown, shown->front()) != c.shown.end()) << "the reader showed " << shown->front();
    for (const std::string& name : c.shown) {
      SCOPED_TRACE("shown as " + name);
      EXPECT_EQ(plain(zip_raw_names(bytes, {name})), Names({{c.name, c.unclear}}));
      EXPECT_EQ(from_file(bytes, {name}), Names({{c.name, c.unclear}}));
    }
  }
}

}  // namespace
}  // namespace orvex
