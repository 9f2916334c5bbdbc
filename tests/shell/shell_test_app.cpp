// A program that runs the real shell with a few test commands, for the real-window tests.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <jsc/jsc.h>

#include "base/json.h"
#include "base/thread.h"
#include "shell/channel.h"
#include "shell/shell.h"

namespace {

using namespace orvex;

std::mutex mutex;
std::vector<std::vector<std::string>> second_starts;  // args then the working folder
std::vector<std::string> deep_links;                  // payloads of "deep-link://new-url"
std::string registered = "not tried";
ShellApi* shell_api = nullptr;

// A cache kept in a function's static, as core modules keep theirs; their threads use it until
// the process ends.
class Cache {
 public:
  void store(int key, std::string value) {
    std::lock_guard lock(mutex_);
    if (entries_.size() > 4096) entries_.clear();
    entries_[key] = std::move(value);
  }
 private:
  std::mutex mutex_;
  std::map<int, std::string> entries_;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::string write_value(const json::Value& v) {
  json::Writer w;
  (void)json::write(w, v);
  return w.take();
}

template <class T>
std::string to_json(const T& v) {
  auto text = json::to_json(v);
  return text ? *text : "null";
}

bool dispatch(CommandCall call) {
  auto& reply = *call.reply;
  const auto& name = call.name;
  if (name == "echo") {
    reply.ok(write_value(call.args));
  } else if (name == "fail") {
    reply.error(R"({"kind":"setup","message":"choose a mods folder first"})");
  } else if (name == "drop") {
    // Handled, but the reply channel is dropped unanswered.
  } else if (name == "crash") {
    throw std::runtime_error("the test command broke");
  } else if (name == "later") {
    // Replies from another thread, after "ms" milliseconds when given.
    int64_t ms = 0;
    if (const json::Value* n = call.args.is_object() ? call.args.find("ms") : nullptr)
      (void)json::read(*n, ms);
    spawn_detached([call = std::move(call), ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      call.reply->ok(write_value(call.args));
    });
  } else if (name == "churn") {
    // Threads that allocate and free heavily, fill a cache and emit "churn" events until the
    // program ends.
    int64_t threads = 1;
    if (const json::Value* n = call.args.is_object() ? call.args.find("threads") : nullptr)
      (void)json::read(*n, threads);
    for (int64_t t = 0; t < threads; ++t)
      spawn_detached([t] {
        std::minstd_rand random(static_cast<unsigned>(t) + 1);
        for (int64_t round = 0;; ++round) {
          std::vector<std::vector<char>> blocks;
          for (int i = 0; i < 16; ++i) blocks.emplace_back(random() % (2 << 20), static_cast<char>(i));
          std::string text(random() % 4096, 'x');
          cache().store(static_cast<int>(random() % 8192), text);
          if (round % 8 == 0)
            shell_api->emit("churn", fmt::format(R"({{"thread":{},"round":{},"text":"{}"}})", t, round,
                                                 text.substr(0, 64)));
        }
      });
    reply.ok("null");
  } else if (name == "needs_number") {
    const json::Value* n = call.args.is_object() ? call.args.find("n") : nullptr;
    int64_t value = 0;
    if (!n) {
      reply.framework_error(
          shell::invalid_args_text("n", name, shell::missing_key_reason(name, "n")));
    } else if (auto r = json::read(*n, value); !r) {
      reply.framework_error(shell::invalid_args_text("n", name, r.error().text()));
    } else {
      reply.ok(std::to_string(value));
    }
  } else if (name == "emit") {
    const json::Value* event = call.args.find("event");
    const json::Value* payload = call.args.find("payload");
    if (!event || event->type != json::Type::string) {
      reply.framework_error(
          shell::invalid_args_text("event", name, shell::missing_key_reason(name, "event")));
      return true;
    }
    std::string e = event->string, p = payload ? write_value(*payload) : "null";
    spawn_detached([e, p] { shell_api->emit(e, p); });
    reply.ok("null");
  } else if (name == "emit_now") {
    // On the window's thread, before the reply: events keep their order.
    const json::Value* event = call.args.find("event");
    if (!event || event->type != json::Type::string) {
      reply.framework_error(
          shell::invalid_args_text("event", name, shell::missing_key_reason(name, "event")));
      return true;
    }
    const json::Value* payload = call.args.find("payload");
    shell_api->emit(event->string, payload ? write_value(*payload) : "null");
    reply.ok("null");
  } else if (name == "second_starts") {
    std::lock_guard lock(mutex);
    reply.ok(to_json(second_starts));
  } else if (name == "deep_links") {
    std::lock_guard lock(mutex);
    reply.ok(to_json(deep_links));
  } else if (name == "startup_links") {
    auto links = shell_api->startup_links();
    reply.ok(to_json(links ? *links : std::vector<std::string>{}));
  } else if (name == "process_args") {
    reply.ok(to_json(shell_api->process_args()));
  } else if (name == "config_dir") {
    auto dir = shell_api->default_config_dir();
    reply.ok(dir ? to_json(dir->string()) : "null");
  } else if (name == "registered") {
    std::lock_guard lock(mutex);
    reply.ok(to_json(registered));
  } else if (name == "leak") {
    // Blocks nothing points at once their thread has ended: a leak for the exit check to find.
    spawn_detached([] {
      for (int i = 0; i < 64; ++i) {
        auto* block = new char[4096];
        block[0] = static_cast<char>(i);
        asm volatile("" : : "r"(block) : "memory");
      }
    });
    reply.ok("null");
  } else if (name == "leak_through_javascriptcore") {
    // Strings JavaScriptCore hands over for the caller to free, never freed: the leak a caller
    // of the library makes (the page channel frees one for every command). The library's own
    // caches are let pass, a leak through its calls never.
    JSCContext* context = jsc_context_new();
    for (int i = 0; i < 64; ++i) {
      JSCValue* value = jsc_value_new_string(context, fmt::format("dropped {}", i).c_str());
      char* text = jsc_value_to_string(value);
      asm volatile("" : : "r"(text) : "memory");
      g_object_unref(value);
    }
    g_object_unref(context);
    reply.ok("null");
  } else if (name == "pid") {
    reply.ok(std::to_string(getpid()));
  } else if (name == "bring_forward") {
    reply.ok(shell_api->bring_main_window_forward() ? "true" : "false");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CoreHooks hooks;
  hooks.setup = [](ShellApi& api) -> Status {
    shell_api = &api;
    if (std::getenv("ORVEX_TEST_SETUP_FAILS")) return fail("the test set-up failed");
    api.listen("deep-link://new-url", [](const std::string& payload) {
      std::lock_guard lock(mutex);
      deep_links.push_back(payload);
    });
    for (const auto& scheme : api.configured_schemes()) {
      auto r = api.register_scheme(scheme);
      std::lock_guard lock(mutex);
      registered = r ? "ok" : r.error().full_text();
      if (!r) break;
    }
    return {};
  };
  hooks.dispatch = dispatch;
  hooks.second_start = [](std::vector<std::string> args, std::string cwd) {
    json::Writer w;
    w.begin_array();
    for (const auto& a : args) w.string(a);
    w.end_array();
    args.push_back(std::move(cwd));
    {
      std::lock_guard lock(mutex);
      second_starts.push_back(std::move(args));
    }
    shell_api->bring_main_window_forward();
    shell_api->emit("second-start", w.text());
  };
  orvex::shell::run(argc, argv, std::move(hooks));
}
