#include "base/keyed_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace orvex {
namespace {

// The vectors of SipHash-2-4's authors: key 00 01 … 0f, messages 00 01 … of each length.
TEST(KeyedHash, IsSipHash24) {
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (char c = 0; c < 15; ++c) message += c;
  const struct {
    size_t length;
    uint64_t hash;
  } cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(siphash24(std::string_view(message).substr(0, c.length), k0, k1), c.hash);
  }
}

// This run's key is one key: the same text hashes the same, other texts otherwise.
TEST(KeyedHash, KeepsOneKeyForTheRun) {
  EXPECT_EQ(keyed_hash("addons/a.pbo"), keyed_hash(std::string("addons/a.pbo")));
  EXPECT_NE(keyed_hash("addons/a.pbo"), keyed_hash("addons/b.pbo"));
  EXPECT_NE(keyed_hash("addons/a.pbo"), siphash24("addons/a.pbo", 0, 0));
}

// What a run of the program beside this one printed: its hash of one name under its own key.
std::string hash_of_another_run() {
  const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "keyed_hash_run";
  FILE* run = ::popen(program.c_str(), "r");
  if (!run) return "no run";
  char line[64] = {};
  std::string out = std::fgets(line, sizeof line, run) ? line : "nothing";
  return ::pclose(run) == 0 ? out : "failed: " + out;
}

// A key the same in every run (a constant, however random it looks) could be aimed at from one
// run to the next: two runs hash one name apart.
TEST(KeyedHash, EachRunHasAKeyOfItsOwn) {
  const std::string first = hash_of_another_run(), second = hash_of_another_run();
  ASSERT_EQ(first.size(), 17u) << first;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace orvex
