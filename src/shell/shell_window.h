#pragma once
// The window shell's one object: the GTK application, the window and its web view, the
// page's channel and the native listeners. Its members live in the files of their concern:
// application.cpp (starts), page_view.cpp (the window, the page scheme and the channel),
// chooser.cpp (the file chooser), desktop_registration.cpp (the link-scheme handler entry).

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/thread.h"
#include "shell/channel.h"
#include "shell/links.h"
#include "shell/main_thread.h"
#include "shell/page_files.h"
#include "shell/shell.h"

namespace orvex::shell {

// One page call's reply; the WebKit objects are touched only on the main thread.
class PageReply final : public CommandReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() override { finish(err_text_envelope("the launcher gave no reply")); }

  void ok(std::string json_text) override { finish(ok_envelope(json_text)); }
  void error(std::string command_error_json) override { finish(err_envelope(command_error_json)); }
  void framework_error(std::string text) override { finish(err_text_envelope(text)); }

 private:
  void finish(std::string envelope) {
    if (done_.exchange(true)) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    post_to_main([reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::atomic<bool> done_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class Shell final : public ShellApi {
 public:
  Shell(CoreHooks hooks, std::vector<std::string> args, bool automation)
      : hooks_(std::move(hooks)),
        args_(std::move(args)),
        automation_(automation),
        table_(embedded_page_files()) {}

  // ---- ShellApi ----

  void emit(std::string_view event, std::string_view json_payload) override {
    std::string payload(json_payload);
    if (!json::parse(payload)) {
      fmt::print(stderr, "event {} has a payload that is not JSON; sending null\n", event);
      payload = "null";
    }
    std::vector<std::function<void(const std::string&)>> native;
    {
      std::lock_guard lock(mutex_);
      if (auto it = native_listeners_.find(std::string(event)); it != native_listeners_.end())
        native = it->second;
    }
    for (auto& fn : native) run_guarded([&] { fn(payload); }, "an event listener");
    post_to_main([this, name = std::string(event), payload] {
      auto it = page_listeners_.find(name);
      if (!view_ || it == page_listeners_.end() || it->second.empty()) return;
      std::string script = event_dispatch_script(name, payload);
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  bool bring_main_window_forward() override {
    if (!has_window_) return false;
    post_to_main([this] {
      if (!window_) return;
      gtk_window_deiconify(GTK_WINDOW(window_));
      gtk_window_present(GTK_WINDOW(window_));
    });
    return true;
  }

  bool has_main_window() override { return has_window_; }

  void run_on_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }

  Result<std::filesystem::path> default_config_dir() override {
    auto home = config_home(std::getenv("XDG_CONFIG_HOME"), g_get_home_dir());
    if (!home)
      return fail(std::move(home.error()).context("couldn't find the configuration folder"));
    return *home / app_identifier();
  }

  Result<std::vector<std::string>> startup_links() override {
    std::lock_guard lock(mutex_);
    if (current_link_) return std::vector<std::string>{*current_link_};
    return std::vector<std::string>{};
  }

  std::vector<std::string> process_args() override { return args_; }

  Status register_scheme(std::string_view scheme) override;

  std::vector<std::string> configured_schemes() override { return schemes_; }

  void listen(std::string event, std::function<void(const std::string& payload)> fn) override {
    std::lock_guard lock(mutex_);
    native_listeners_[std::move(event)].push_back(std::move(fn));
  }

  // ---- GApplication ----

  int command_line(GApplicationCommandLine* cmdline) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (g_application_command_line_get_is_remote(cmdline)) {
      const gchar* cwd = g_application_command_line_get_cwd(cmdline);
      second_start(std::move(args), cwd ? cwd : "");
      return 0;
    }
    return first_start(cmdline);
  }

  GtkApplication* app = nullptr;
  int exit_status = 0;

 private:
  int first_start(GApplicationCommandLine* cmdline);
  void second_start(std::vector<std::string> args, std::string cwd);
  void make_window();
  void set_default_icon();
  void serve(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void plugin_command(const PageMessage& message, const std::shared_ptr<PageReply>& reply);
  void open_dialog(OpenDialogArgs args, std::shared_ptr<PageReply> reply);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Shell*>(self)->serve(request);
  }
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<Shell*>(self)->on_message(value, reply);
    return TRUE;
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_view_close(WebKitWebView*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (s->window_) gtk_widget_destroy(s->window_);
    return TRUE;
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document has none of the old one's listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->page_listeners_.clear();
  }
  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    s->has_window_ = false;
    s->window_ = nullptr;
    s->view_ = nullptr;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Shell*>(self)->view_;
  }

  CoreHooks hooks_;
  std::vector<std::string> args_;
  bool automation_;
  PageTable table_;
  std::vector<std::string> schemes_ = shell::configured_schemes();
  bool started_ = false;

  std::mutex mutex_;
  std::optional<std::string> current_link_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> native_listeners_;

  // Main thread only.
  std::map<std::string, std::set<int64_t>> page_listeners_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::atomic<bool> has_window_{false};
};

}  // namespace orvex::shell
