#include "arma/profiles.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace orvex::arma {
namespace {

using testing::put_file;
using testing::ScratchDir;
namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<Profile>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.name + (p.is_default ? "*" : ""));
  return out;
}

void folders(const fs::path& docs, std::initializer_list<std::string_view> others) {
  for (auto o : others) fs::create_directories(docs / "Arma 3 - Other Profiles" / o);
}

TEST(Profiles, DefaultFirstThenOthersByLowerCaseName) {
  ScratchDir d;
  fs::path docs = d / "Documents";
  fs::create_directories(docs / "Arma 3");
  folders(docs, {"Bravo", "alpha", "Charlie%20Two"});
  auto ps = profiles_in_documents(docs, "steamuser");
  EXPECT_EQ(names(ps), (std::vector<std::string>{"steamuser*", "alpha", "Bravo", "Charlie Two"}));
  EXPECT_EQ(ps[0].path, docs / "Arma 3");
  EXPECT_EQ(ps[3].path, docs / "Arma 3 - Other Profiles/Charlie%20Two");
}

TEST(Profiles, WhatCountsAsAProfile) {
  struct Case {
    std::string name;
    bool own_folder;
    std::string default_name;
    std::vector<std::string> want;
  } cases[] = {
      {"no own folder", false, "steamuser", {"Bravo", "SteamUser", "steamuser"}},
      {"prefix user's name taken by the default", true, "steamuser", {"steamuser*", "Bravo"}},
      {"blank default name", true, "  ", {"Bravo", "SteamUser", "steamuser"}},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    fs::path docs = d / "Documents";
    if (c.own_folder) fs::create_directories(docs / "Arma 3");
    folders(docs, {"Bravo", "steamuser", "SteamUser", "%20", "%20%20"});
    put_file(docs / "Arma 3 - Other Profiles/afile", "");
    fs::create_directories(d / "elsewhere");
    fs::create_directory_symlink(d / "elsewhere", docs / "Arma 3 - Other Profiles/alink");
    auto got = names(profiles_in_documents(docs, c.default_name));
    // Two names equal but for case keep the folder listing's order among themselves.
    auto want = c.want;
    if (want.size() == 3) {
      auto a = std::find(got.begin(), got.end(), "SteamUser");
      auto b = std::find(got.begin(), got.end(), "steamuser");
      ASSERT_TRUE(a != got.end() && b != got.end()) << c.name;
      EXPECT_EQ(got.front(), "Bravo") << c.name;
      EXPECT_EQ(got.size(), 3u) << c.name;
    } else {
      EXPECT_EQ(got, want) << c.name;
    }
  }
}

TEST(Profiles, NamesWithAControlCharacterAreLeftOut) {
  ScratchDir d;
  fs::path docs = d / "Documents";
  // NUL, a bell, a tab inside, DEL and a C1 control (U+0085), each only after decoding.
  folders(docs, {"nul%00x", "bell%07", "tab%09in", "del%7F", "next%C2%85line", "Fine%20One", "%C3%A9t%C3%A9"});
  EXPECT_EQ(names(profiles_in_documents(docs, "steamuser")), (std::vector<std::string>{"Fine One", "\u00e9t\u00e9"}));
}

TEST(Profiles, ControlCharacters) {
  struct Case {
    std::string_view text;
    bool control;
  } cases[] = {
      {"plain", false}, {"", false}, {std::string_view("a\0b", 3), true}, {"\x01", true}, {"a\tb", true},
      {"\x1f", true},  {"\x7f", true}, {"\u0080", true}, {"x\u009fy", true}, {"\u00a0", false},
      {"\u00e9", false}, {"\u2028", false}, {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_control_character(c.text), c.control) << c.text;
}

TEST(Profiles, MissingFoldersGiveNothing) {
  ScratchDir d;
  EXPECT_TRUE(profiles_in_documents(d / "nowhere", "steamuser").empty());
  put_file(d / "Documents/Arma 3", "a file, not a folder");
  EXPECT_TRUE(profiles_in_documents(d / "Documents", "steamuser").empty());
}

TEST(Profiles, NameDecoding) {
  struct Case {
    std::string folder, want;
  } cases[] = {
      {"Charlie%20Two", "Charlie Two"}, {"%zz", "%zz"},      {"100%", "100%"},
      {"a%2fb", "a/b"},                 {"%C3%A9t%c3%a9", "été"}, {"bad%FFbyte", "bad\xef\xbf\xbd" "byte"},
      {"%4", "%4"},                     {"raw\xff", "raw\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_profile_name(c.folder), c.want) << c.folder;
}

TEST(Profiles, InvalidEncodedNameKeepsTheRawPath) {
  ScratchDir d;
  fs::path docs = d / "Documents";
  folders(docs, {"bad%FF"});
  auto ps = profiles_in_documents(docs, "steamuser");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].name, "bad\xef\xbf\xbd");
  EXPECT_EQ(ps[0].path, docs / "Arma 3 - Other Profiles/bad%FF");
}

TEST(Profiles, SortUsesFullUnicodeLowerCase) {
  std::vector<Profile> ps = {{"\xc3\x89mile", "1", false}, {"zoe", "2", false}, {"Emma", "3", false},
                             {"\xc3\xa9lise", "4", false}, {"B", "5", false},   {"b", "6", false}};
  sort_profiles_by_name(ps);
  // "é" (c3 a9) sorts after every ASCII letter; equal keys keep their order.
  EXPECT_EQ(names(ps), (std::vector<std::string>{"B", "b", "Emma", "zoe", "\xc3\xa9lise", "\xc3\x89mile"}));
}

TEST(Profiles, Json) {
  json::Writer w;
  ASSERT_TRUE(write_profiles(w, {{"steamuser", "/p/Arma 3", true}, {"a \"b\"", "/p/x", false}}));
  EXPECT_EQ(w.text(),
            "[{\"name\":\"steamuser\",\"path\":\"/p/Arma 3\",\"default\":true},"
            "{\"name\":\"a \\\"b\\\"\",\"path\":\"/p/x\",\"default\":false}]");
  json::Writer bad;
  auto r = write_profiles(bad, {{"x", "/p/\xff", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), json::kInvalidPathText);
}

}  // namespace
}  // namespace orvex::arma
