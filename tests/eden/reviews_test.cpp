#include "eden/reviews.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "base/files.h"
#include "eden/fake_host.h"
#include "eden/game_peer.h"
#include "eden/test_bridge.h"
#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/largest_files.h"

namespace orvex {
namespace {

using testing::eventually;
using testing::FakeEdenHost;
using testing::FakePanel;
using testing::GamePeer;
using testing::RouteScript;

const EdenValue kRecord = {{"history_id", 12}, {"mission_id", "m-3"}, {"title", "Op Dawn"}, {"extra", {1, 2}}};

class ReviewPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = open_eden_bridge();
    ASSERT_TRUE(b.has_value());
    bridge_ = *b;
    game_ = std::make_unique<GamePeer>(bridge_->port);
    game_->send_line(R"({"token":")" + bridge_->token + "\"}");
    ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge_).has_value(); }));
    host_.sign_in(panel_.base(), panel_.token());
    ASSERT_TRUE(store_eden_review(host_, "op.Altis", kRecord).has_value());
  }
  void TearDown() override {
    if (bridge_) testing::close_test_bridge(*bridge_);
  }

  // Handles the push and gives the command line the game received (answered at once).
  EdenValue push(const EdenValue& message) {
    // A push still waiting when the test leaves is ended by closing the bridge.
    testing::ReleasableCall<bool> done(
        [&] {
          handle_eden_push(host_, *bridge_, message);
          return true;
        },
        [&] { close_eden_bridge(*bridge_, std::chrono::milliseconds(0)); });
    auto line = game_->read_line();
    EXPECT_TRUE(line.has_value());
    if (!line) return nullptr;
    auto command = EdenValue::parse(*line);
    game_->send_line(R"({"id":")" + command.at("id").get<std::string>() + R"(","response":{"ok":true}})");
    EXPECT_TRUE(done.within(testing::promptly())) << "the push went on after the game's answer";
    return command;
  }

  FakePanel panel_;
  FakeEdenHost host_;
  std::shared_ptr<EdenBridge> bridge_;
  std::unique_ptr<GamePeer> game_;
};

TEST_F(ReviewPushTest, AnswersEachPushByRecordAndCommunityReply) {
  enum Community { none, ok_object, no_content, refused_with_error, refused_not_json, signed_out };
  struct Case {
    const char* kind;
    const char* folder;
    Community community;
    EdenValue args;
  };
  EdenValue record_with_error = kRecord;
  record_with_error["linked"] = true;
  const std::string sent = "Sent to the website: your report is on the review page of Op Dawn as a draft of your notes.";
  const Case cases[] = {
      {"review_checks", "other.Altis", none, {{"folder", "other.Altis"}, {"linked", false}}},
      {"review_checks", "op.Altis", ok_object, {{"checks", {"a"}}, {"linked", true}}},
      {"review_checks", "op.Altis", no_content, {{"linked", true}}},
      {"review_checks", "op.Altis", refused_with_error, [&] { auto a = record_with_error; a["error"] = "no such history"; return a; }()},
      {"review_checks", "op.Altis", refused_not_json, [&] { auto a = record_with_error; a["error"] = "Orvex refused it"; return a; }()},
      {"review_checks", "op.Altis", signed_out, [&] { auto a = record_with_error; a["error"] = std::string(kEdenOffText); return a; }()},
      {"review_report", "other.Altis", none, {{"ok", false}, {"text", std::string(kNoReviewText)}}},
      {"review_report", "op.Altis", ok_object, {{"ok", true}, {"text", sent}}},
      {"review_report", "op.Altis", no_content, {{"ok", true}, {"text", sent}}},
      {"review_report", "op.Altis", refused_with_error, {{"ok", false}, {"text", "Not sent: no such history"}}},
      {"review_report", "op.Altis", refused_not_json, {{"ok", false}, {"text", "Not sent: Orvex refused it"}}},
      {"review_report", "op.Altis", signed_out, {{"ok", false}, {"text", "Not sent: " + std::string(kEdenOffText)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.folder + " " + std::to_string(c.community));
    std::string path = std::string(c.kind) == "review_checks" ? "/review/checks" : "/review/report";
    panel_.clear_scripts();
    panel_.clear_requests();
    host_.sign_in(panel_.base(), panel_.token());
    switch (c.community) {
      case ok_object: panel_.script("POST", path, RouteScript{.status = 200, .body = R"({"checks":["a"]})"}); break;
      case no_content: panel_.script("POST", path, RouteScript{.status = 204, .body = ""}); break;
      case refused_with_error: panel_.script("POST", path, RouteScript{.status = 500, .body = R"({"error":"no such history"})"}); break;
      case refused_not_json: panel_.script("POST", path, RouteScript{.status = 500, .body = "<html>oops"}); break;
      case signed_out: host_.client.reset(); break;
      case none: break;
    }
    EdenValue message = {{"push", c.kind}, {"data", {{"folder", c.folder}, {"report", {{"notes", "good"}}}}}};
    auto command = push(message);
    EXPECT_EQ(command["cmd"], std::string(c.kind) == "review_checks" ? "review_data" : "notify");
    EXPECT_EQ(command["args"], c.args);

    auto sent_requests = panel_.requests_to(path);
    if (c.community == none || c.community == signed_out) {
      EXPECT_TRUE(sent_requests.empty());
      continue;
    }
    ASSERT_EQ(sent_requests.size(), 1u);
    EXPECT_EQ(sent_requests[0].header("Authorization"), "Bearer " + panel_.token());
    EdenValue body = EdenValue::parse(sent_requests[0].body);
    EdenValue expected_body = {{"folder", "op.Altis"}, {"history_id", 12}, {"mission_id", "m-3"}};
    if (path == "/review/report") expected_body["report"] = {{"notes", "good"}};
    EXPECT_EQ(body, expected_body);
    EXPECT_EQ(sent_requests[0].body, eden_json_text(expected_body));
  }
}

TEST_F(ReviewPushTest, OtherKindsAreIgnored) {
  for (const EdenValue& message : {EdenValue{{"push", "review_checks "}}, EdenValue{{"push", 5}},
                                   EdenValue{{"push", "other"}, {"data", {{"folder", "op.Altis"}}}}}) {
    handle_eden_push(host_, *bridge_, message);  // returns without waiting for the game
  }
  EXPECT_TRUE(panel_.requests().empty());
  // The game heard nothing of them: the next line it reads is the next real push's.
  auto command = push({{"push", "review_checks"}, {"data", {{"folder", "x.Altis"}}}});
  EXPECT_EQ(command["args"], (EdenValue{{"folder", "x.Altis"}, {"linked", false}}));
}

TEST_F(ReviewPushTest, ATitleThatIsNotTextIsTheMission) {
  EdenValue record = kRecord;
  record["title"] = 7;
  ASSERT_TRUE(store_eden_review(host_, "op.Altis", record).has_value());
  panel_.script("POST", "/review/report", RouteScript{.status = 200, .body = "{}"});
  auto command = push({{"push", "review_report"}, {"data", {{"folder", "op.Altis"}}}});
  EXPECT_EQ(command["args"]["text"],
            "Sent to the website: your report is on the review page of the mission as a draft of your notes.");
  EXPECT_EQ(EdenValue::parse(panel_.requests_to("/review/report").at(0).body)["report"], nullptr);
}

class ReviewStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() { return host_.eden_reviews_path(); }
  void age() { std::filesystem::last_write_time(file(), std::filesystem::file_time_type(std::chrono::hours(24 * 365 * 30))); }
  bool untouched() { return std::filesystem::last_write_time(file()) == std::filesystem::file_time_type(std::chrono::hours(24 * 365 * 30)); }
  FakeEdenHost host_;
};

TEST_F(ReviewStoreTest, WritesSortedPrettyJsonOnlyWhenItChanges) {
  ASSERT_TRUE(store_eden_review(host_, "b.Altis", EdenValue{{"z", EdenValue::object()}, {"a", EdenValue::array()}}).has_value());
  ASSERT_TRUE(store_eden_review(host_, "a.Altis", EdenValue{{"title", "T"}, {"list", {1, 2}}}).has_value());
  EXPECT_EQ(read_file(file()).value_or(""),
            "{\n  \"a.Altis\": {\n    \"list\": [\n      1,\n      2\n    ],\n    \"title\": \"T\"\n  },\n"
            "  \"b.Altis\": {\n    \"a\": [],\n    \"z\": {}\n  }\n}");
  age();
  ASSERT_TRUE(store_eden_review(host_, "a.Altis", EdenValue{{"list", {1, 2}}, {"title", "T"}}).has_value());
  ASSERT_TRUE(store_eden_review(host_, "c.Altis", std::nullopt).has_value());
  EXPECT_TRUE(untouched());
  ASSERT_TRUE(store_eden_review(host_, "a.Altis", std::nullopt).has_value());
  EXPECT_EQ(load_eden_reviews(host_), (EdenValue{{"b.Altis", {{"z", EdenValue::object()}, {"a", EdenValue::array()}}}}));
}

// A store that holds no reviews, or JSON that isn't an object, is no store of the launcher's:
// it reads empty and the next review replaces it.
TEST_F(ReviewStoreTest, RemovingWithoutAFileCreatesNoneAndAFileOfNoReviewsIsReplaced) {
  ASSERT_TRUE(store_eden_review(host_, "a.Altis", std::nullopt).has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
  for (const char* other : {"[1,2]", "\"text\"", "null", "", " \n"}) {
    std::ofstream(file(), std::ios::trunc) << other;
    EXPECT_EQ(load_eden_reviews(host_), EdenValue::object());
    ASSERT_TRUE(store_eden_review(host_, "a.Altis", EdenValue{{"t", 1}}).has_value());
    EXPECT_EQ(load_eden_reviews(host_), (EdenValue{{"a.Altis", {{"t", 1}}}}));
  }
}

TEST_F(ReviewStoreTest, ConcurrentStoresLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([this, i] {
      EXPECT_TRUE(store_eden_review(host_, "s" + std::to_string(i) + ".Altis", EdenValue{{"n", i}}).has_value());
    });
  for (auto& t : threads) t.join();
  EdenValue all = load_eden_reviews(host_);
  EXPECT_EQ(all.size(), 16u);
}

TEST_F(ReviewStoreTest, AStoreThatCannotBeWrittenNamesItsPath) {
  std::filesystem::create_directories(temp_path_for(file(), "json.tmp"));  // a folder where the new file goes
  auto r = store_eden_review(host_, "a.Altis", EdenValue{{"t", 1}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "writing " + file().string());
}

TEST_F(ReviewStoreTest, AStoreThatCannotBeReadOrParsedFailsAndIsLeftAsItIs) {
  // Larger than a read's usual cap, still far below what jobs can write.
  EdenValue big = {{"big.Altis", {{"notes", std::string(17 << 20, 'n')}}}};
  std::ofstream(file(), std::ios::binary) << big.dump();
  ASSERT_TRUE(store_eden_review(host_, "a.Altis", EdenValue{{"t", 1}}).has_value());
  EdenValue both = big;
  both["a.Altis"] = {{"t", 1}};
  EXPECT_EQ(load_eden_reviews(host_), both);

  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"larger than the store may be", [&] {
         std::filesystem::remove(file());
         std::ofstream(file()) << "{}";
         std::filesystem::resize_file(file(), kEdenReviewsLimit + 1);  // sparse: no bytes written
       }},
      {"a folder", [&] {
         std::filesystem::remove(file());
         std::filesystem::create_directory(file());
       }},
      {"not JSON", [&] {
         std::filesystem::remove_all(file());
         std::ofstream(file()) << "{\"a.Altis\": {\"t\": 1},";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto before = std::filesystem::status(file()).type();
    auto size = std::filesystem::is_regular_file(file()) ? std::filesystem::file_size(file()) : 0;
    auto r = store_eden_review(host_, "b.Altis", EdenValue{{"t", 2}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().full_text().starts_with("reading " + file().string() + ": ")) << r.error().full_text();
    EXPECT_EQ(std::filesystem::status(file()).type(), before);
    if (before == std::filesystem::file_type::regular) {
      EXPECT_EQ(std::filesystem::file_size(file()), size);
    }
    EXPECT_EQ(load_eden_reviews(host_), EdenValue::object());  // pushes find nothing, as before
  }
}

// A quarter of a million ordinary reviews: their values take more memory than a reply's
// default allows, yet the store reads back whole and the next review joins them.
TEST_F(ReviewStoreTest, AStoreOfAQuarterMillionReviewsKeepsThemAll) {
  ORVEX_SKIP_LARGEST_FILE_UNDER_THREAD_SANITIZER();
  EdenValue store = EdenValue::object();
  for (int i = 0; i < 247'846; ++i)
    store["op_" + std::to_string(i) + ".Altis"] = {
        {"history_id", 100'000 + i}, {"mission_id", i}, {"title", "Op " + std::to_string(i)}, {"version", 2}};
  std::string text = store.dump(2);
  ASSERT_GT(text.size(), 27'000'000u);
  std::ofstream(file(), std::ios::binary) << text;
  ASSERT_TRUE(store_eden_review(host_, "new.Altis", kRecord).has_value());
  store["new.Altis"] = kRecord;
  EdenValue back = load_eden_reviews(host_);
  EXPECT_EQ(back.size(), store.size());
  EXPECT_TRUE(back == store);
}

TEST_F(ReviewStoreTest, ALinkAtTheNewFilesNameIsNotWrittenThrough) {
  auto outside = host_.config / "outside.txt";
  std::ofstream(outside) << "keep";
  std::filesystem::create_symlink(outside, temp_path_for(file(), "json.tmp"));
  ASSERT_TRUE(store_eden_review(host_, "a.Altis", EdenValue{{"t", 1}}).has_value());
  EXPECT_EQ(read_file(outside).value_or(""), "keep");
  EXPECT_EQ(load_eden_reviews(host_), (EdenValue{{"a.Altis", {{"t", 1}}}}));
}

}  // namespace
}  // namespace orvex
