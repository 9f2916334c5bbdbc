// The radio's page commands through the dispatcher, against the fake panel, and the radio
// thread that the set-up hook starts.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/launcher.h"
#include "support.h"
#include "support/fake_panel.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::CoreFixture;
using testing::FakePanel;

struct RadioCommands : ::testing::Test {
  FakePanel panel;
  std::unique_ptr<CoreFixture> f;

  void SetUp() override {
    Settings s;
    s.base_url = panel.base();
    f = std::make_unique<CoreFixture>(s);
    panel.set_radio({{"enabled", true}, {"consent", false}, {"verified", true}});
  }
  void TearDown() override { delete_sign_in(panel.base()); }
};

TEST_F(RadioCommands, RadioTranscriptsAlwaysAnswers) {
  auto a = f->call("radio_transcripts");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_EQ(a.text, R"({"available":false,"orvex_enabled":null,"consent":null,"verified":false,"in_game":false,)"
                    R"("plugin_connected":false,"armed":false,"sent":0,"error":null,"notice_seen":false,"refused":null})");
}

TEST_F(RadioCommands, SetRadioTranscripts) {
  auto signed_out = f->call("set_radio_transcripts", R"({"enabled":true})");
  EXPECT_EQ(signed_out.kind, Answer::Kind::error);
  EXPECT_EQ(signed_out.text, R"({"kind":"unauthorized","message":"sign in first"})");
  EXPECT_EQ(f->call("set_radio_transcripts", "{}").kind, Answer::Kind::framework_error);

  ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
  auto a = f->call("set_radio_transcripts", R"({"enabled":true})");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_NE(a.text.find(R"("consent":true)"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find(R"("notice_seen":true)"), std::string::npos) << a.text;
  EXPECT_TRUE(f->file_settings().radio_notice_seen);
  EXPECT_EQ(f->call("radio_transcripts").text, a.text);
  std::lock_guard lock(f->ui.mutex);
  ASSERT_FALSE(f->ui.events.empty());
  EXPECT_EQ(f->ui.events.back(), (std::pair<std::string, std::string>{"radio-transcripts", a.text}));
}

// A shell whose events may come from any thread.
class ThreadedShell : public ShellApi {
 public:
  explicit ThreadedShell(std::filesystem::path config) : config_(std::move(config)) {}
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::string(payload));
    changed_.notify_all();
  }
  bool bring_main_window_forward() override { return false; }
  bool has_main_window() override { return false; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  Result<std::filesystem::path> default_config_dir() override { return config_; }
  Result<std::vector<std::string>> startup_links() override { return std::vector<std::string>{}; }
  std::vector<std::string> process_args() override { return {"/usr/bin/orvex-launcher"}; }
  Status register_scheme(std::string_view) override { return {}; }
  std::vector<std::string> configured_schemes() override { return {}; }
  void listen(std::string, std::function<void(const std::string&)>) override {}

  // The first payload of that event, waiting generously for it.
  std::optional<std::string> wait_for(std::string_view name) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, testing::stretched(20s), [&] {
      for (const auto& [event, payload] : events_)
        if (event == name) found = payload;
      return found.has_value();
    });
    return found;
  }

 private:
  std::filesystem::path config_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(RadioThread, TheSetUpHookStartsIt) {
  testing::ProcessFixtures::get();
  // Kept for the rest of the process: the thread never ends and holds its state.
  static testing::TempDir config;
  static ThreadedShell shell(config.path());
  ::unsetenv("ORVEX_LAUNCHER_CONFIG");
  TaskPool pool{std::chrono::seconds(5)};
  Launcher launcher{&pool};
  ASSERT_TRUE(launcher.hooks().setup(shell));
  // The first cycle makes the plug-in key and tells the page the radio state is known.
  auto first = shell.wait_for("radio-transcripts");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with(R"({"available":true,)")) << *first;
  auto key = launcher.state()->settings.snapshot().radio_plugin_key;
  EXPECT_EQ(key.size(), 48u);
  EXPECT_NE(testing::read_text(config / "settings.json").find(key), std::string::npos);
}

}  // namespace
}  // namespace orvex
