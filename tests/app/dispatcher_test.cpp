#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/app_state.h"
#include "app/task_pool.h"
#include "fake_reply.h"
#include "support/bounded.h"

namespace orvex {
namespace {

using testing::Answer;
using testing::BoundedLatch;
using testing::FakeReply;
using testing::promptly;
using testing::make_call;

struct DispatcherTest : ::testing::Test {
  std::shared_ptr<AppState> state = std::make_shared<AppState>(nullptr, "settings.json", Settings{});
  std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();
  TaskPool pool{std::chrono::seconds(5)};
  std::atomic<int> crashes{0};

  Dispatcher dispatcher() {
    return Dispatcher(table, [this] { return state; }, pool, [this](const std::string& d) {
      ++crashes;
      return Outcome::command_error(R"({"kind":"error","message":")" + d + "\"}");
    });
  }
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  table->add({"app_state", {}, Runs::window, true}, [](Invocation&) { return Outcome::value("1"); });
  auto d = dispatcher();
  for (std::string name : {"App_state", "app_state ", " app_state", "app_stat", "app_state_", ""}) {
    auto reply = std::make_shared<FakeReply>();
    EXPECT_FALSE(d.dispatch(make_call(name, "{}", reply))) << name;
    EXPECT_EQ(reply->answers(), 0);
  }
  auto reply = std::make_shared<FakeReply>();
  EXPECT_TRUE(d.dispatch(make_call("app_state", "{}", reply)));
  auto a = reply->wait(promptly());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Answer::Kind::ok);
  EXPECT_EQ(a->text, "1");
}

TEST_F(DispatcherTest, WindowCommandsRunOnTheCallingThreadWithTheirState) {
  std::thread::id ran_on;
  AppState* seen = nullptr;
  table->add({"quick", {{"enabled", ArgKind::boolean}}, Runs::window, true}, [&](Invocation& inv) {
    ran_on = std::this_thread::get_id();
    seen = inv.state.get();
    return Outcome::value(inv.args.boolean("enabled") ? "true" : "false");
  });
  auto reply = std::make_shared<FakeReply>();
  ASSERT_TRUE(dispatcher().dispatch(make_call("quick", R"({"enabled":true})", reply)));
  ASSERT_EQ(reply->answers(), 1);  // answered before dispatch returned
  EXPECT_EQ(reply->wait(promptly())->text, "true");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(seen, state.get());
}

TEST_F(DispatcherTest, ArgumentErrorsArePlainTextAndTheWorkDoesNotStart) {
  bool ran = false;
  table->add({"quick", {{"enabled", ArgKind::boolean}}, Runs::window, true}, [&](Invocation&) {
    ran = true;
    return Outcome::null();
  });
  table->add({"slow", {{"serverId", ArgKind::i64}}, Runs::task, true}, [&](Invocation&) {
    ran = true;
    return Outcome::null();
  });
  auto d = dispatcher();
  auto r1 = std::make_shared<FakeReply>();
  d.dispatch(make_call("quick", R"({"enabled":"true"})", r1));
  EXPECT_EQ(r1->wait(promptly())->kind, Answer::Kind::framework_error);
  EXPECT_EQ(r1->wait(promptly())->text,
            "invalid args `enabled` for command `quick`: invalid type: string \"true\", expected a boolean");
  auto r2 = std::make_shared<FakeReply>();
  d.dispatch(make_call("slow", R"({})", r2));
  auto a = r2->wait(promptly());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Answer::Kind::framework_error);
  EXPECT_EQ(a->text, "invalid args `serverId` for command `slow`: command slow missing required key serverId");
  EXPECT_FALSE(ran);
}

TEST_F(DispatcherTest, TasksRunOffTheCallingThreadAndDoNotHoldItUp) {
  // Bounded, so a task run on the calling thread gives the dispatch back instead of hanging it.
  auto release = std::make_shared<BoundedLatch>(1);
  std::atomic<bool> off_thread{false};
  const auto caller = std::this_thread::get_id();
  table->add({"slow", {}, Runs::task, true}, [&off_thread, caller, release](Invocation& inv) {
    off_thread = std::this_thread::get_id() != caller && inv.state != nullptr;
    release->wait(promptly());
    return Outcome::value(R"({"done":true})");
  });
  auto reply = std::make_shared<FakeReply>();
  ASSERT_TRUE(dispatcher().dispatch(make_call("slow", "{}", reply)));
  EXPECT_EQ(reply->answers(), 0);  // dispatch returned while the task still blocks
  release->count_down();
  auto a = reply->wait(promptly());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Answer::Kind::ok);
  EXPECT_EQ(a->text, R"({"done":true})");
  EXPECT_TRUE(off_thread);
}

TEST_F(DispatcherTest, BlockedTasksDoNotQueueOthers) {
  // Each task waits until all of them run at once, which a fixed-size pool never gets to.
  constexpr int kTasks = 12;
  auto all_running = std::make_shared<BoundedLatch>(kTasks);
  table->add({"slow", {}, Runs::task, true}, [all_running](Invocation&) {
    return Outcome::value(all_running->arrive_and_wait(promptly()) ? "true" : "false");
  });
  auto d = dispatcher();
  std::vector<std::shared_ptr<FakeReply>> replies;
  for (int i = 0; i < kTasks; ++i) {
    replies.push_back(std::make_shared<FakeReply>());
    d.dispatch(make_call("slow", "{}", replies.back()));
  }
  for (auto& r : replies) {
    auto a = r->wait(promptly() + promptly());  // its wait for the others, then the answer
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "true") << "a task ran only after others had ended";
  }
}

TEST_F(DispatcherTest, ACrashingTaskRepliesKindError) {
  table->add({"boom", {}, Runs::task, true}, [](Invocation&) -> Outcome { throw std::runtime_error("went wrong"); });
  auto reply = std::make_shared<FakeReply>();
  dispatcher().dispatch(make_call("boom", "{}", reply));
  auto a = reply->wait(promptly());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Answer::Kind::error);
  // The test's own reply puts the description in as it is.
  EXPECT_EQ(a->text, "{\"kind\":\"error\",\"message\":\"command `boom`: std::runtime_error\nwent wrong\"}");
  EXPECT_EQ(crashes, 1);
  EXPECT_EQ(reply->answers(), 1);
}

TEST_F(DispatcherTest, StatelessCommandsGetNoState) {
  bool had_state = true;
  table->add({"open_url", {{"url", ArgKind::text}}, Runs::window, false}, [&](Invocation& inv) {
    had_state = inv.state != nullptr;
    return Outcome::null();
  });
  state.reset();  // also works before any state exists
  auto reply = std::make_shared<FakeReply>();
  dispatcher().dispatch(make_call("open_url", R"({"url":"x"})", reply));
  EXPECT_EQ(reply->wait(promptly())->kind, Answer::Kind::ok);
  EXPECT_FALSE(had_state);
}

TEST_F(DispatcherTest, ASecondRegistrationKeepsTheFirst) {
  EXPECT_TRUE(table->add({"a", {}, Runs::window, true}, [](Invocation&) { return Outcome::value("1"); }));
  EXPECT_FALSE(table->add({"a", {}, Runs::task, true}, [](Invocation&) { return Outcome::value("2"); }));
  auto reply = std::make_shared<FakeReply>();
  dispatcher().dispatch(make_call("a", "{}", reply));
  EXPECT_EQ(reply->wait(promptly())->text, "1");
}

TEST(TaskPool, IdleWorkersEnd) {
  constexpr std::chrono::milliseconds kIdleLimit{50};
  TaskPool pool(kIdleLimit);
  auto done = std::make_shared<BoundedLatch>(1);
  pool.submit([done] { done->count_down(); });
  ASSERT_TRUE(done->wait(promptly())) << "the task didn't start";
  EXPECT_TRUE(testing::holds_within(kIdleLimit + promptly(), [&] { return pool.workers() == 0; }))
      << pool.workers() << " workers still wait";
}

}  // namespace
}  // namespace orvex
