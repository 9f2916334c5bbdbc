#include "eden/pbo.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdint>

#include "eden/addon_install.h"
#include "eden/addon_texts.h"

namespace orvex {
namespace {

// Reads an archive the way the game does, without sharing code with the writer.
struct ReadEntry {
  std::string name;
  uint32_t method, original, reserved, stamp, size;
  size_t header_offset;
  std::string data;
};

struct ReadPbo {
  std::map<std::string, std::string> properties;
  std::vector<ReadEntry> entries;
  size_t data_offset = 0;
  bool trailer_ok = false;
};

class Cursor {
 public:
  explicit Cursor(const std::string& b) : bytes_(b) {}
  std::string text() {
    size_t end = bytes_.find('\0', at_);
    if (end == std::string::npos) throw std::runtime_error("unterminated string");
    std::string s = bytes_.substr(at_, end - at_);
    at_ = end + 1;
    return s;
  }
  uint32_t u32() {
    if (at_ + 4 > bytes_.size()) throw std::runtime_error("short number");
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += 4;
    return v;
  }
  std::string take(size_t n) {
    if (at_ + n > bytes_.size()) throw std::runtime_error("short data");
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }
  size_t at() const { return at_; }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

ReadPbo read_pbo(const std::string& bytes) {
  ReadPbo pbo;
  Cursor c(bytes);
  EXPECT_EQ(c.text(), "");
  EXPECT_EQ(c.u32(), 0x56657273u);  // "sreV"
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.u32(), 0u);
  for (std::string key = c.text(); !key.empty(); key = c.text()) pbo.properties[key] = c.text();
  for (;;) {
    size_t offset = c.at();
    std::string name = c.text();
    ReadEntry e{name, c.u32(), c.u32(), c.u32(), c.u32(), c.u32(), offset, {}};
    if (name.empty()) {
      EXPECT_EQ(e.method | e.original | e.reserved | e.stamp | e.size, 0u);
      break;
    }
    pbo.entries.push_back(e);
  }
  pbo.data_offset = c.at();
  for (auto& e : pbo.entries) e.data = c.take(e.size);
  size_t signed_end = c.at();
  EXPECT_EQ(c.take(1), std::string(1, '\0'));
  std::string digest = c.take(20);
  EXPECT_EQ(c.at(), bytes.size());
  unsigned char expected[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), signed_end, expected);
  pbo.trailer_ok = digest == std::string(reinterpret_cast<const char*>(expected), sizeof expected);
  return pbo;
}

TEST(PboTest, TheAddonArchiveHasTheLayoutTheGameReads) {
  auto files = eden_addon_files();
  std::string pbo = build_pbo(kEdenPboPrefix, files);
  size_t contents = 0;
  for (const auto& f : files) contents += f.bytes.size();
  EXPECT_EQ(pbo.size(), contents + 242);
  EXPECT_EQ(pbo[0], '\0');
  EXPECT_EQ(pbo.substr(1, 4), "sreV");
  EXPECT_EQ(pbo.substr(21, 7), std::string("prefix\0", 7));
  EXPECT_EQ(pbo.substr(28, 11), std::string("orvex\\eden\0", 11));

  ReadPbo read = read_pbo(pbo);
  EXPECT_TRUE(read.trailer_ok);
  EXPECT_EQ(read.properties, (std::map<std::string, std::string>{{"prefix", "orvex\\eden"}}));
  ASSERT_EQ(read.entries.size(), 4u);
  const std::pair<const char*, size_t> expected[] = {
      {"config.cpp", 40}, {"functions\\fn_start.sqf", 71}, {"functions\\fn_handle.sqf", 114},
      {"functions\\fn_json.sqf", 158}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].first);
    const auto& e = read.entries[i];
    EXPECT_EQ(e.name, expected[i].first);
    EXPECT_EQ(e.header_offset, expected[i].second);
    EXPECT_EQ(e.method, 0u);
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_EQ(e.stamp, 0u);
    EXPECT_EQ(e.original, files[i].bytes.size());
    EXPECT_EQ(e.size, files[i].bytes.size());
    EXPECT_EQ(e.data, files[i].bytes);
  }
  EXPECT_EQ(read.data_offset, 221u);
}

TEST(PboTest, SameInputsGiveTheSameBytesAndAnyChangeMovesTheDigest) {
  std::vector<AddonFile> files = {{"a/b.txt", "one"}, {"c", ""}};
  std::string first = build_pbo("p\\q", files);
  EXPECT_EQ(build_pbo("p\\q", files), first);
  files[1].bytes = "x";
  std::string changed = build_pbo("p\\q", files);
  EXPECT_NE(changed.substr(changed.size() - 20), first.substr(first.size() - 20));
  EXPECT_TRUE(read_pbo(changed).trailer_ok);
  EXPECT_EQ(read_pbo(changed).entries[0].name, "a\\b.txt");
}

}  // namespace
}  // namespace orvex
