#include "app/launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/join_link_arrivals.h"
#include "eden/bridge.h"
#include "settings/settings_file.h"
#include "support.h"

namespace orvex {
namespace {

using testing::Answer;
using testing::FakeReply;
using testing::LogCapture;
using testing::make_call;
using testing::TempDir;

class FakeShell : public ShellApi {
 public:
  // UiHost
  void emit(std::string_view event, std::string_view payload) override {
    events.emplace_back(std::string(event), std::string(payload));
    // Native listeners hear every event, as the shell's own do.
    if (auto it = listeners.find(std::string(event)); it != listeners.end())
      for (auto& fn : it->second) fn(std::string(payload));
  }
  bool bring_main_window_forward() override {
    ++brought_forward;
    return has_window;
  }
  bool has_main_window() override { return has_window; }
  void run_on_main(std::function<void()> fn) override { fn(); }

  // ShellApi
  Result<std::filesystem::path> default_config_dir() override {
    if (!config_dir) return fail("no home folder");
    return *config_dir;
  }
  Result<std::vector<std::string>> startup_links() override {
    if (!links) return fail("no links");
    return *links;
  }
  std::vector<std::string> process_args() override { return args; }
  Status register_scheme(std::string_view scheme) override {
    registered.emplace_back(scheme);
    if (refuse_scheme) return fail("the desktop said no");
    return {};
  }
  std::vector<std::string> configured_schemes() override { return schemes; }
  void listen(std::string event, std::function<void(const std::string&)> fn) override {
    listeners[std::move(event)].push_back(std::move(fn));
  }

  std::optional<std::filesystem::path> config_dir;
  std::optional<std::vector<std::string>> links = std::vector<std::string>{};
  std::vector<std::string> args{"/usr/bin/orvex-launcher"};
  std::vector<std::string> schemes{"orvex"};
  bool refuse_scheme = false;
  bool has_window = true;

  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> registered;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners;
  int brought_forward = 0;

  std::vector<std::pair<std::string, std::string>> events_named(std::string_view name) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events)
      if (e.first == name) out.push_back(e);
    return out;
  }
};

// The bridge a set-up opened, closed with the relay on its threads: nothing a test's launcher
// started runs on into the next test. The close shuts its port down, so its threads end at once.
void close_bridge_of(const Launcher& launcher) {
  if (auto state = launcher.state(); state && state->eden_bridge) {
    EXPECT_TRUE(close_eden_bridge(*state->eden_bridge, testing::promptly()));
  }
}

struct SetupTest : ::testing::Test {
  TempDir config;
  FakeShell shell;
  TaskPool pool{std::chrono::seconds(5)};
  Launcher launcher{&pool, false};

  void SetUp() override {
    testing::ProcessFixtures::get();
    ::unsetenv("ORVEX_LAUNCHER_CONFIG");
    shell.config_dir = config.path();
  }
  void TearDown() override {
    ::unsetenv("ORVEX_LAUNCHER_CONFIG");
    close_bridge_of(launcher);
  }

  Answer call(const std::string& name, std::string_view args = "{}") {
    auto reply = std::make_shared<FakeReply>();
    if (!launcher.dispatch(make_call(name, args, reply))) return {Answer::Kind::framework_error, "not found"};
    // The setup commands answer at once.
    auto a = reply->wait(testing::promptly());
    return a ? *a : Answer{Answer::Kind::framework_error, "(no answer)"};
  }
};

TEST_F(SetupTest, BuildsTheStateFromTheConfigFolder) {
  Settings saved;
  saved.arma_profile = "Ann";
  ASSERT_TRUE(save_settings(saved, config / "settings.json"));
  ASSERT_TRUE(launcher.setup(shell));
  auto state = launcher.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->settings.path(), config / "settings.json");
  EXPECT_EQ(state->settings.snapshot().arma_profile, "Ann");
  EXPECT_TRUE(std::filesystem::is_directory(config / "logs"));
  EXPECT_EQ(shell.registered, std::vector<std::string>{"orvex"});
  EXPECT_EQ(shell.listeners.count("deep-link://new-url"), 1u);
  EXPECT_FALSE(state->pending_join_link.copy());
  EXPECT_TRUE(shell.events.empty());
  ASSERT_TRUE(state->eden_bridge);
  EXPECT_NE(call("app_state").text.find(R"("eden_available":true,"eden_connected":false)"), std::string::npos);
  // Commands now reach the state.
  auto a = call("set_launch_prefs", R"({"armaProfile":"Bo","openTeamspeak":true})");
  EXPECT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_EQ(load_settings(config / "settings.json").arma_profile, "Bo");
}

TEST_F(SetupTest, TheVariableWinsEvenWhenEmpty) {
  TempDir other;
  ::setenv("ORVEX_LAUNCHER_CONFIG", other.path().c_str(), 1);
  shell.config_dir.reset();  // not asked
  ASSERT_TRUE(launcher.setup(shell));
  EXPECT_EQ(launcher.state()->settings.path(), other / "settings.json");

  // An empty variable means the working folder: make that a scratch folder, so the logs/ and
  // settings the launcher writes there do not land in the build tree.
  TempDir working;
  struct InFolder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~InFolder() { std::filesystem::current_path(before); }
  } in_working(working.path());
  Launcher second{&pool, false};
  ::setenv("ORVEX_LAUNCHER_CONFIG", "", 1);
  ASSERT_TRUE(second.setup(shell));
  EXPECT_EQ(second.state()->settings.path(), std::filesystem::path("settings.json"));
  EXPECT_TRUE(std::filesystem::is_directory(working / "logs"));
  close_bridge_of(second);
}

TEST_F(SetupTest, NoConfigFolderFailsBeforeAnythingElse) {
  shell.config_dir.reset();
  auto r = launcher.setup(shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "no home folder");
  EXPECT_FALSE(launcher.state());
  EXPECT_TRUE(shell.registered.empty());
  EXPECT_TRUE(shell.listeners.empty());
  // Without a state, state commands are refused by the framework, not crashed.
  EXPECT_EQ(call("app_state").kind, Answer::Kind::framework_error);
}

TEST_F(SetupTest, AFailingSchemeRegistrationLeavesOneWarnLine) {
  shell.schemes = {"orvex", "second"};
  shell.refuse_scheme = true;
  LogCapture log;
  ASSERT_TRUE(launcher.setup(shell));
  EXPECT_EQ(shell.registered, std::vector<std::string>{"orvex"});
  std::vector<std::string> warnings;
  for (const auto& line : log.lines())
    if (!line.starts_with("INFO ")) warnings.push_back(line);
  EXPECT_EQ(warnings, std::vector<std::string>{"WARN couldn't register orvex:// links: the desktop said no"});
  EXPECT_EQ(call("app_state").kind, Answer::Kind::ok);
}

TEST_F(SetupTest, StartUpJoinLink) {
  struct Case {
    std::optional<std::vector<std::string>> links;
    std::vector<std::string> args;
    std::optional<JoinLink> pending;
  } cases[] = {
      {std::vector<std::string>{}, {"/p", "orvex://join?server=12"}, JoinLink{std::nullopt, "12", std::nullopt}},
      {std::nullopt, {"/p", "orvex://join?server=12"}, JoinLink{std::nullopt, "12", std::nullopt}},
      {std::vector<std::string>{"orvex://join?session=s"}, {"/p", "orvex://join?server=12"},
       JoinLink{"s", std::nullopt, std::nullopt}},
      {std::vector<std::string>{"orvex://open"}, {"/p", "orvex://join?server=12"},
       JoinLink{std::nullopt, "12", std::nullopt}},
      {std::vector<std::string>{}, {"/p", "orvex://open", "orvex://join?server=1", "orvex://join?server=2"},
       JoinLink{std::nullopt, "1", std::nullopt}},
      {std::vector<std::string>{}, {"/p", "orvex://open"}, std::nullopt},
      {std::vector<std::string>{}, {"/p", "--x", std::string("\xff\xfe")}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.config_dir = config.path();
    s.links = c.links;
    s.args = c.args;
    Launcher l{&pool, false};
    ASSERT_TRUE(l.setup(s));
    EXPECT_EQ(l.state()->pending_join_link.copy(), c.pending) << c.args[1];
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.brought_forward, 0);
    close_bridge_of(l);
  }
  shell.args = {"/p", "orvex://join?server=12"};
  ASSERT_TRUE(launcher.setup(shell));
  EXPECT_EQ(call("take_join_link").text, R"({"session":null,"server":"12","community":null})");
  EXPECT_EQ(call("take_join_link").text, "null");
}

TEST_F(SetupTest, SecondStartWithALinkEmitsTwiceAndFillsTheSlot) {
  ASSERT_TRUE(launcher.setup(shell));
  // What the shell does for a second start: its link-scheme part raises the deep-link event,
  // then the core's callback scans the arguments.
  shell.emit("deep-link://new-url", R"(["orvex://join?server=12"])");
  launcher.second_start({"/usr/bin/orvex-launcher", "orvex://join?server=12"}, "/home/you");
  auto joins = shell.events_named("join-link");
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].second, R"({"session":null,"server":"12","community":null})");
  EXPECT_EQ(joins[1].second, joins[0].second);
  EXPECT_EQ(shell.brought_forward, 2);
  EXPECT_EQ(launcher.state()->pending_join_link.copy(), (JoinLink{std::nullopt, "12", std::nullopt}));
}

TEST_F(SetupTest, SecondStartWithoutALinkOnlyBringsTheWindowForward) {
  ASSERT_TRUE(launcher.setup(shell));
  launcher.second_start({"/usr/bin/orvex-launcher"}, "/");
  EXPECT_EQ(shell.brought_forward, 1);
  EXPECT_TRUE(shell.events_named("join-link").empty());
  EXPECT_FALSE(launcher.state()->pending_join_link.copy());
}

TEST(CommandCrash, RunsTheCrashHookAndRepliesKindError) {
  for (Runs runs : {Runs::window, Runs::task}) {
    testing::CoreFixture f;
    f.table->add({"boom", {}, runs, true}, [](Invocation&) -> Outcome { throw std::runtime_error("went wrong"); });
    Dispatcher d(f.table, [&] { return f.state; }, f.pool, task_crash_reply);
    const auto crashed_file = testing::ProcessFixtures::get().dir / "logs" / "crashed";
    std::filesystem::remove(crashed_file);
    log_reports().clear_first_error();
    LogCapture log;

    auto reply = std::make_shared<testing::FakeReply>();
    ASSERT_TRUE(d.dispatch(testing::make_call("boom", "{}", reply)));
    auto a = reply->wait(testing::promptly());
    ASSERT_TRUE(a);
    const std::string description = "command `boom`: std::runtime_error\nwent wrong";
    EXPECT_EQ(a->kind, Answer::Kind::error);
    EXPECT_EQ(a->text, command_error_value({CommandErrorKind::error, description}));
    EXPECT_EQ(testing::read_text(crashed_file), description);
    EXPECT_NE(log.text().find(" ERROR the launcher crashed: command `boom`: std::runtime_error\n    went wrong\n"),
              std::string::npos)
        << log.text();
    log_reports().clear_first_error();
  }
}

TEST(TaskCrash, RepliesKindErrorAndLogsIt) {
  testing::ProcessFixtures::get();
  log_reports().clear_first_error();
  LogCapture log;
  Outcome o = task_crash_reply("std::bad_alloc");
  EXPECT_EQ(o.kind, Outcome::Kind::command_error);
  EXPECT_EQ(o.text, R"({"kind":"error","message":"std::bad_alloc"})");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR std::bad_alloc"});
  EXPECT_EQ(log_reports().slots().first_error, "std::bad_alloc");
  log_reports().clear_first_error();
}

TEST(JoinLinkHandling, WithoutAWindowTheLinkStillArrives) {
  FakeShell shell;
  shell.has_window = false;
  AppState state(&shell, "settings.json", Settings{});
  single_instance_callback(shell, &state, {"/p", "x", "orvex://join?session=a&server=b", "orvex://join?server=c"},
                           "/");
  EXPECT_EQ(shell.brought_forward, 0);
  ASSERT_EQ(shell.events_named("join-link").size(), 1u);
  EXPECT_EQ(state.pending_join_link.copy(), (JoinLink{"a", "b", std::nullopt}));
}

TEST(JoinLinkHandling, DeepLinkPayloads) {
  struct Case {
    std::string payload;
    std::optional<std::string> server;
  } cases[] = {
      {R"(["orvex://join?server=1","orvex://join?server=2"])", "1"},
      {R"(["https://example.com","ORVEX://JOIN?server=3"])", "3"},
      {R"(["orvex://join?server=1","not a url"])", std::nullopt},
      {R"(["not a url","orvex://join?server=1"])", std::nullopt},
      {R"(["orvex://join?server=1",5])", std::nullopt},
      {R"("orvex://join?server=1")", std::nullopt},
      {R"({"url":"orvex://join?server=1"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["orvex://open"])", std::nullopt},
      {R"([)", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    AppState state(&shell, "settings.json", Settings{});
    on_deep_link_urls(shell, &state, c.payload);
    auto pending = state.pending_join_link.copy();
    EXPECT_EQ(pending ? pending->server : std::nullopt, c.server) << c.payload;
    EXPECT_EQ(shell.events_named("join-link").size(), c.server ? 1u : 0u) << c.payload;
  }
}

}  // namespace
}  // namespace orvex
