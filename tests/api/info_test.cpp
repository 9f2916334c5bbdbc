#include "api/info.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

std::string write_check(const UrlCheck& c) { return *json::to_json(c); }

TEST(InfoRecord, MinimalInfoWritesEveryKey) {
  auto info = read_info(R"({"name":"Sorvik","enabled":false,"api_version":1,"extra":[1,{"x":2}]})");
  ASSERT_TRUE(info) << info.error().full_text();
  EXPECT_EQ(info->orvex_version, "");
  EXPECT_EQ(write_check({"https://a.example", *info}),
            R"({"base_url":"https://a.example","info":{"name":"Sorvik","enabled":false,"api_version":1,)"
            R"("orvex_version":"","launcher":null,"sso_label":null}})");
}

TEST(InfoRecord, StrictPartsFail) {
  struct Case { std::string body, error; };
  const std::vector<Case> cases = {
      {R"({"enabled":true,"api_version":1})", "missing field `name`"},
      {R"({"name":"a","name":"b","enabled":true,"api_version":1})", "duplicate field `name`"},
      {R"({"name":"a","enabled":1,"api_version":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("text")", "invalid type: string \"text\", expected struct Info"},
      {R"(["a",true,1,"v",null])", "invalid length 5, expected struct Info with 6 elements"},
      {R"({"name":"a","enabled":true,"api_version":1,"launcher":{"version":"1",)", ""},
  };
  for (const auto& c : cases) {
    auto r = read_info(c.body);
    ASSERT_FALSE(r) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().full_text(), c.error) << c.body;
    }
  }
}

TEST(InfoRecord, ArrayFormReadsInDeclarationOrder) {
  auto info = read_info(R"(["S",true,2,"9.1",["1.2","/dl",[]],"Go"])");
  ASSERT_TRUE(info) << info.error().full_text();
  EXPECT_EQ(info->name, "S");
  EXPECT_EQ(info->api_version, 2u);
  ASSERT_TRUE(info->launcher);
  EXPECT_EQ(info->launcher->page, "/dl");
  EXPECT_EQ(info->sso_label, "Go");
}

TEST(LauncherRelease, LenientReading) {
  struct Case {
    std::string launcher;
    bool present;
  };
  const std::vector<Case> cases = {
      {"null", false},
      {"5", false},
      {R"("1.0")", false},
      {"true", false},
      {R"({"page":"/x"})", false},
      {R"({"version":"1","page":null})", false},
      {R"({"version":"1","files":[{"kind":"k","name":"n","url":"u","size":-1}]})", false},
      {R"({"version":"1","files":[{"kind":"k","name":"n","url":"u","size":1.5}]})", false},
      {R"({"version":"1","files":[{"kind":"k","name":"n"}]})", false},
      {R"({"version":"1","files":[{"kind":"k","name":"n","url":"u"},7]})", false},
      {R"(["1","/d"])", false},
      {R"({"version":"1","x":{"y":[1]}})", true},
      {R"(["1","/d",[["k","n","u","v",3,"ab",null]]])", true},
  };
  for (const auto& c : cases) {
    auto info = read_info(R"({"name":"a","enabled":true,"api_version":1,"launcher":)" + c.launcher + "}");
    ASSERT_TRUE(info) << c.launcher << ": " << info.error().full_text();
    EXPECT_EQ(info->launcher.has_value(), c.present) << c.launcher;
  }
}

TEST(LauncherRelease, DefaultsAndWriting) {
  auto info = read_info(
      R"({"launcher":{"version":"2.0","files":[{"url":"https://d/x","name":"x.AppImage","kind":"appimage","zzz":1}]},)"
      R"("name":"a","enabled":true,"api_version":4294967295,"sso_label":null})");
  ASSERT_TRUE(info) << info.error().full_text();
  ASSERT_TRUE(info->launcher);
  EXPECT_EQ(info->launcher->page, "/download");
  ASSERT_EQ(info->launcher->files.size(), 1u);
  const auto& f = info->launcher->files[0];
  EXPECT_EQ(f.version, "");
  EXPECT_EQ(f.size, 0u);
  EXPECT_EQ(f.signature, std::nullopt);
  EXPECT_EQ(*json::to_json(*info->launcher),
            R"({"version":"2.0","page":"/download","files":[{"kind":"appimage","name":"x.AppImage",)"
            R"("url":"https://d/x","version":"","size":0,"sha256":"","signature":null}]})");
  EXPECT_FALSE(read_info(R"({"name":"a","enabled":true,"api_version":4294967296})"));
}

}  // namespace
}  // namespace orvex
