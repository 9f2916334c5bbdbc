// Mod manifests: the strict reader and the request against the fake panel.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "api/manifest.h"
#include "support/bounded.h"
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

  void serve(int64_t id, std::string text, bool chunked = false) {
    testing::RouteScript s;
    s.status = 200;
    s.body = std::move(text);
    s.chunked = chunked;
    panel.script("GET", "/mods/" + std::to_string(id) + "/manifest", std::move(s));
  }
  size_t asked(int64_t id) { return panel.requests_to("/mods/" + std::to_string(id) + "/manifest").size(); }
};

// An honest list of at least `size` bytes in its most costly shape: short paths, compact.
std::string honest_list(size_t size, size_t* files = nullptr) {
  std::string text = R"({"id":1,"folder":"@honest","version":"1","size":1,"files":[)";
  size_t n = 0;
  while (text.size() < size) {
    if (n) text += ',';
    text += R"({"path":")" + std::to_string(n++) + R"(","size":1,"sha256":")" + std::string(64, 'e') + "\"}";
  }
  if (files) *files = n;
  return text + "]}";
}

// A list of `size` bytes whose values take about fifty times its text.
std::string hostile_list(size_t size) {
  std::string text = R"({"id":1,"folder":"@h","version":"1","size":1,"files":[],"extra":[0)";
  while (text.size() + 2 < size) text += ",0";
  return text + "]}";
}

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

// Each list's values may take eight times its text: a hostile list of 2 MiB can no longer take
// a whole gigabyte (six at once, six), and fails with the size text.
TEST_F(GetModManifest, ValuesTakeAtMostEightTimesTheirText) {
  serve(3, hostile_list(2u << 20));
  auto m = get_mod_manifest(api, 3);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().full_text(),
            "error decoding response body: too large to read: the values would take more than 16 MiB of memory");
}

// An honest list needing more than the whole budget takes all of it, and its values what the
// text leaves: as a 127 MiB list does with the gigabyte, scaled down.
TEST_F(GetModManifest, AnHonestListAsLargeAsTheBudgetAllowsIsRead) {
  const uint64_t budget_size = 64ull << 20;
  size_t files = 0;
  const std::string text = honest_list(budget_size * 127 / 1024, &files);
  for (bool chunked : {false, true}) {
    ManifestBudget budget(budget_size);
    serve(4, text, chunked);
    const std::atomic<bool> never{false};
    auto m = get_mod_manifest(api, 4, budget, never);
    ASSERT_TRUE(m) << chunked << ": " << m.error().full_text();
    EXPECT_EQ(m->files.size(), files);
    EXPECT_EQ(budget.peak(), budget_size);
    EXPECT_EQ(budget.lent(), 0u);
  }
}

// A list the budget has no room for now is read once the room is given back, and meanwhile its
// fetch holds no room; cancel ends such a wait although the room never comes.
TEST_F(GetModManifest, WaitsForRoomHoldingNothingAndCancelEndsTheWait) {
  using namespace std::chrono_literals;
  ManifestBudget budget(64ull << 20);
  std::atomic<bool> cancel{false};
  serve(5, honest_list(3u << 20));  // needs 27 MiB
  auto held = budget.take(40ull << 20, cancel);
  ASSERT_TRUE(held);
  using Fetch = testing::ReleasableCall<Result<Manifest>>;
  // A fetch that never sees the room given back is ended by the cancel.
  Fetch fetch([&] { return get_mod_manifest(api, 5, budget, cancel); }, [&] { cancel = true; });
  testing::holds_within(testing::stretched(5s), [&] { return asked(5) != 0; });
  EXPECT_TRUE(fetch.waits_for(300ms));
  EXPECT_EQ(budget.lent(), 40ull << 20);
  held->release();
  auto m = fetch.within(testing::stretched(30s));
  ASSERT_TRUE(m) << "still waiting with the room given back";
  ASSERT_TRUE(*m) << m->error().full_text();

  auto all = budget.take(budget.total(), cancel);
  ASSERT_TRUE(all);
  const size_t before = asked(5);
  // A fetch deaf to the cancel is ended by the room given back.
  Fetch waiting([&] { return get_mod_manifest(api, 5, budget, cancel); }, [&] { all->release(); });
  testing::holds_within(testing::stretched(5s), [&] { return asked(5) != before; });
  EXPECT_TRUE(waiting.waits_for(200ms));
  cancel = true;
  auto cancelled = waiting.within(testing::promptly());
  ASSERT_TRUE(cancelled) << "still waiting after the cancel";
  ASSERT_FALSE(*cancelled);
  EXPECT_TRUE(cancelled->error().is_cancelled());
}

// A large list over HTTPS: Cancel ends its fetch while its body is read and while it is parsed,
// where the fetch would otherwise go on for much longer (a stalled body, a parse held until
// Cancel). The bound on reaching the read or the parse is generous for a loaded machine; once
// Cancel is set, the fetch ends at its next look at it.
class LargeManifestCancel : public ::testing::Test {
 protected:
  static inline std::chrono::seconds reach_limit() { return testing::stretched(std::chrono::seconds(10)); }

  FakePanel panel{testing::FakePanelOptions{.https = true}};
  ApiClient api = new_api_client(*net::HttpClient::create([this] {
    auto o = api_client_options();
    o.extra_ca_pem = panel.ca_pem();
    return o;
  }()), panel.base(), panel.token());
  ManifestBudget budget{kManifestMemory};
  std::atomic<bool> cancel{false};
  const std::string list = honest_list(16u << 20);

  void serve(int64_t id, std::optional<size_t> stall_after = std::nullopt) {
    testing::RouteScript s;
    s.status = 200;
    s.body = list;
    s.stall_after = stall_after;
    panel.script("GET", "/mods/" + std::to_string(id) + "/manifest", std::move(s));
  }

  // The fetch's outcome once Cancel was set, or a failure when it didn't end soon after.
  void expect_cancelled(std::future<Result<Manifest>>& fetch) {
    bool ended = fetch.wait_for(testing::promptly()) == std::future_status::ready;
    panel.release_stalls();
    ASSERT_TRUE(ended) << "the fetch went on after Cancel";
    auto m = fetch.get();
    ASSERT_FALSE(m) << "read " << m->files.size() << " files after Cancel";
    EXPECT_TRUE(m.error().is_cancelled()) << m.error().full_text();
    EXPECT_EQ(budget.lent(), 0u);
  }
};

TEST_F(LargeManifestCancel, DuringTheReadOfItsBody) {
  serve(7, list.size() / 2);
  auto fetch = std::async(std::launch::async, [&] { return get_mod_manifest(api, 7, budget, cancel); });
  // Its room is taken once the reply's headers are in, as the body's read begins.
  auto give_up = std::chrono::steady_clock::now() + reach_limit();
  while (budget.lent() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool reading = budget.lent() > 0;
  cancel = true;
  expect_cancelled(fetch);
  EXPECT_TRUE(reading);
}

TEST_F(LargeManifestCancel, DuringItsParse) {
  serve(8);
  std::promise<void> parsing;
  auto parsed = parsing.get_future();
  auto fetch = std::async(std::launch::async, [&] {
    // Holds the parse at its first look at Cancel until Cancel is set.
    bool held = false;
    json::CancelScope hold([&] {
      if (!std::exchange(held, true)) {
        parsing.set_value();
        auto give_up = std::chrono::steady_clock::now() + 2 * reach_limit();
        while (!cancel && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return false;
    });
    return get_mod_manifest(api, 8, budget, cancel);
  });
  ASSERT_EQ(parsed.wait_for(reach_limit()), std::future_status::ready) << "the parse never looked at Cancel";
  cancel = true;
  expect_cancelled(fetch);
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
