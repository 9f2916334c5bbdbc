#pragma once
// Test support for the core: a window double, an in-memory secret store, the process's log in
// a temporary folder, and a call helper over the real dispatcher and command table.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/task_pool.h"
#include "auth/secret_store.h"
#include "auth/sign_in_store.h"
#include "fake_reply.h"
#include "logs/log.h"
#include "temp_dir.h"

namespace orvex::testing {

// What the core did to the window.
class FakeUi : public UiHost {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::string(payload));
  }
  bool bring_main_window_forward() override {
    std::lock_guard lock(mutex);
    ++brought_forward;
    return has_window;
  }
  bool has_main_window() override { return has_window; }
  void run_on_main(std::function<void()> fn) override { fn(); }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  int brought_forward = 0;
  bool has_window = true;
};

// The desktop's secret store cannot exist without a session bus; this one keeps secrets in memory.
class MemorySecrets : public SecretStore {
 public:
  Result<std::string> find(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(service, user));
    if (it == items_.end()) return fail("no such secret");
    return it->second;
  }
  Status store(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    items_[key(service, user)] = std::string(secret);
    return {};
  }
  Status remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (items_.erase(key(service, user)) == 0) return fail("no such secret");
    return {};
  }

 private:
  static std::string key(std::string_view s, std::string_view u) { return std::string(s) + '\n' + std::string(u); }
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// The process's log and stored sign-in, set up once per process in a temporary folder.
struct ProcessFixtures {
  TempDir dir;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  ProcessFixtures() {
    install_sign_in_store(std::make_shared<SignInStore>(secrets));
    set_sign_in_file(dir / "tokens.json");
    start_logging(dir.path());
  }
  // Never destroyed, since detached threads may still log; only its folder goes at the end.
  static ProcessFixtures& get() {
    static auto* fixtures = [] {
      auto* made = new ProcessFixtures();
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(get().dir.path(), ec);
      });
      return made;
    }();
    return *fixtures;
  }
  std::filesystem::path log_file() const { return dir / "logs" / "launcher.log"; }
};

// The log lines written from now on.
class LogCapture {
 public:
  LogCapture() {
    auto& f = ProcessFixtures::get();
    // A line unlike any before, so that a line equal to an earlier test's is written again.
    static int serial = 0;
    log_info("test mark " + std::to_string(++serial) + " " + std::to_string(::getpid()));
    start_ = read_text(f.log_file()).size();
  }
  std::string text() const { return read_text(ProcessFixtures::get().log_file()).substr(start_); }
  // Lines without their time stamp ("LEVEL message").
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = text();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? all.size() : nl + 1;
      // "YYYY-MM-DD HH:MM:SS " is 20 bytes, then the level padded to 5 and a blank.
      if (line.size() < 26) continue;
      std::string level = line.substr(20, 5);
      while (!level.empty() && level.back() == ' ') level.pop_back();
      out.push_back(level + " " + line.substr(26));
    }
    return out;
  }

 private:
  size_t start_ = 0;
};

// A temporary config folder, a state over it, and the core's command table.
struct CoreFixture {
  TempDir config;
  FakeUi ui;
  std::shared_ptr<AppState> state;
  std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();
  TaskPool pool{std::chrono::seconds(5)};

  // `settings_file` is relative to the config folder.
  explicit CoreFixture(Settings settings = {}, const std::filesystem::path& settings_file = "settings.json") {
    ProcessFixtures::get();
    state = std::make_shared<AppState>(&ui, config.path() / settings_file, std::move(settings));
    register_core_commands(*table);
  }

  Answer call(const std::string& name, std::string_view args = "{}") {
    Dispatcher d(table, [this] { return state; }, pool, [](const std::string& description) {
      return Outcome::command_error(R"({"kind":"error","message":")" + description + "\"}");
    });
    auto reply = std::make_shared<FakeReply>();
    bool handled = d.dispatch(make_call(name, args, reply));
    if (!handled) return Answer{Answer::Kind::framework_error, "Command " + name + " not found"};
    auto a = reply->wait(command_patience());
    return a ? *a : Answer{Answer::Kind::framework_error, "(no answer)"};
  }

  std::string file_text() const { return read_text(state->settings.path()); }
  Settings file_settings() const {
    auto v = json::parse(file_text());
    if (!v) return Settings{};
    auto s = read_settings(*v);
    return s ? *s : Settings{};
  }
};

}  // namespace orvex::testing
