// Mod manifests: the strict reader and the request against the fake panel.
#include <gtest/gtest.h>

#include "api/manifest.h"
#include "support/fake_panel.h"
#include "support/loopback.h"

namespace orvex {
namespace {

using testing::FakePanel;

TEST(ReadManifest, Cases) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::string file = R"({"path":"addons/a b/c.pbo","size":0,"sha256":"nothex"})";
  const std::vector<Case> cases = {
      {R"({"id":1,"folder":"@a","version":"1","size":5,"files":[]})", ""},
      {R"({"files":[)" + file + R"(],"size":5,"version":"1","folder":"@a","id":-9223372036854775808,"x":{"y":[1]}})", ""},
      {R"({"id":1,"name":null,"folder":"@a","version":"1","size":5,"files":[]})", "invalid type: null"},
      {R"({"id":1,"version":"1","files":[]})", "missing field `folder`"},
      {R"({"id":1,"folder":"@a","files":[]})", "missing field `version`"},
      {R"({"id":1,"folder":"@a","version":"1","files":[]})", "missing field `size`"},
      {R"({"id":1,"folder":"@a","version":"1","size":5})", "missing field `files`"},
      {R"({"folder":"@a"})", "missing field `id`"},
      {R"({"id":1,"id":1,"folder":"@a","version":"1","size":5,"files":[]})", "duplicate field `id`"},
      {R"({"id":9223372036854775808,"folder":"@a","version":"1","size":5,"files":[]})", "invalid value"},
      {R"({"id":1.0,"folder":"@a","version":"1","size":5,"files":[]})", "invalid type"},
      {R"({"id":1e2,"folder":"@a","version":"1","size":5,"files":[]})", "invalid type"},
      {R"({"id":1,"folder":"@a","version":"1","size":-5,"files":[]})", "invalid value"},
      {R"({"id":1,"folder":"@a","version":"1","size":9223372036854775808,"files":[]})",
       "expected a size up to 9223372036854775807 in struct Manifest"},
      {R"({"id":1,"folder":"@a","version":"1","size":1,"files":[{"path":"a","size":18446744073709551615,"sha256":""}]})",
       "expected a size up to 9223372036854775807 in struct ManifestFile"},
      {R"({"id":1,"folder":"@a","version":"1","size":1,"files":[{"path":"a","sha256":""}]})", "missing field `size`"},
      {R"({"id":1,"folder":"@a","version":"1","size":1,"files":[{"path":"a","path":"b","size":1,"sha256":""}]})",
       "duplicate field `path`"},
      {R"({"id":1,"folder":"@a","version":"1","size":1,"files":[7]})", "expected struct ManifestFile"},
      {R"([])", "expected struct Manifest"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.text << ": " << m.error().text();
    } else {
      ASSERT_FALSE(m) << c.text;
      EXPECT_NE(m.error().text().find(c.error), std::string::npos) << m.error().text();
    }
  }
  auto m = read_manifest(cases[1].text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "");
  EXPECT_EQ(m->id, INT64_MIN);
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].path, "addons/a b/c.pbo");
  EXPECT_EQ(m->files[0].sha256, "nothex");
}

// A mod's file list may be eight times larger than a record's, and so may its parsed values.
TEST(ReadManifest, IsHeldToTheManifestsOwnParsedSize) {
  std::string text = R"({"id":1,"folder":"@a","version":"1","size":5,"files":[],"extra":[0)";
  while (text.size() < 2 * json::kMaxParsedSize / sizeof(json::Value)) text += ",0";
  text += "]}";
  ASSERT_FALSE(json::parse(text));
  auto m = read_manifest(text);
  EXPECT_TRUE(m) << m.error().full_text();
}

class GetModManifest : public ::testing::Test {
 protected:
  FakePanel panel;
  ApiClient api = new_api_client(*net::HttpClient::create(api_client_options()), panel.base(), panel.token());
};

TEST_F(GetModManifest, ReadsTheManifestWithTheToken) {
  panel.set_manifest(-3, {{"id", -3}, {"name", "ACE"}, {"folder", "@ace"}, {"version", "3.1"}, {"size", 3},
                          {"files", {{{"path", "a.pbo"}, {"size", 3}, {"sha256", "ab"}}}}});
  auto m = get_mod_manifest(api, -3);
  ASSERT_TRUE(m) << m.error().full_text();
  EXPECT_EQ(m->name, "ACE");
  EXPECT_EQ(m->files.at(0).size, 3u);
  auto reqs = panel.requests_to("/mods/-3/manifest");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + panel.token());
}

// A manifest has a limit of its own, far above the 16 MiB of an ordinary record: a mod of
// 160,000 files can sync, and a reply past 128 MiB is still refused.
TEST_F(GetModManifest, ReadsUpToItsOwnLimit) {
  std::string text = R"({"id":8,"folder":"@huge","version":"1","size":1,"files":[)";
  size_t files = 0;
  while (text.size() < (17u << 20)) {
    if (files) text += ',';
    text += R"({"path":"addons/textures/t)" + std::to_string(files++) + R"(.paa","size":1,"sha256":")" +
            std::string(64, 'a') + "\"}";
  }
  text += "]}";
  testing::RouteScript huge;
  huge.status = 200;
  huge.body = text;
  panel.script("GET", "/mods/8/manifest", huge);
  auto m = get_mod_manifest(api, 8);
  ASSERT_TRUE(m) << m.error().full_text();
  EXPECT_EQ(m->files.size(), files);
  EXPECT_EQ(m->files.back().path, "addons/textures/t" + std::to_string(files - 1) + ".paa");

  testing::RouteScript over;
  over.status = 200;
  over.body = "{}";
  over.declared_length = (128ull << 20) + 1;
  panel.script("GET", "/mods/9/manifest", over);
  EXPECT_EQ(get_mod_manifest(api, 9).error().full_text(),
            "error decoding response body: the reply is larger than 128 MiB");
}

TEST_F(GetModManifest, Failures) {
  panel.set_json("GET", "/mods/4/manifest", {{"error", "boom"}}, 500);
  panel.set_json("GET", "/mods/5/manifest", {{"id", 5}});
  panel.set_json("GET", "/mods/6/manifest", {{"error", "gone"}}, 404);
  EXPECT_EQ(get_mod_manifest(api, 4).error().full_text(), "loading the mod's file list failed: HTTP 500 boom");
  EXPECT_EQ(get_mod_manifest(api, 5).error().full_text(), "error decoding response body: missing field `folder`");
  EXPECT_EQ(get_mod_manifest(api, 6).error().full_text(),
            "the mod's file list isn't available (the launcher may be turned off on this server)");
  ApiClient signed_out = api;
  signed_out.token = "revoked";
  EXPECT_TRUE(get_mod_manifest(signed_out, 4).error().is_unauthorized());
  ApiClient nowhere = new_api_client(api.http, "http://127.0.0.1:" + std::to_string(testing::closed_port()), "t");
  auto unreachable = get_mod_manifest(nowhere, 1);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().text(), "couldn't reach " + nowhere.base);
}

}  // namespace
}  // namespace orvex
