#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/files.h"
#include "base/version.h"
#include "base/thread.h"
#include "shell/channel.h"
#include "shell/links.h"
#include "shell/page_files.h"
#include "shell/permissions.h"
#include "shell/shell.h"

namespace orvex::shell {

namespace {

constexpr int kWidth = 1180, kHeight = 760, kMinWidth = 860, kMinHeight = 560;

struct MainCall {
  std::function<void()> fn;
};

gboolean run_main_call(gpointer p) {
  run_guarded(static_cast<MainCall*>(p)->fn);
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer p) {
  delete static_cast<MainCall*>(p);
}

// Runs on the default main context's thread; at once when called there.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_call,
                             new MainCall{std::move(fn)}, free_main_call);
}

std::string command_error_json(std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("kind");
  w.string("error");
  w.key("message");
  w.string(message);
  w.end_object();
  return w.take();
}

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
    for (auto& fn : native) run_guarded([&] { fn(payload); });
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

int Shell::first_start(GApplicationCommandLine*) {
  if (started_) return 0;
  started_ = true;
  if (auto link = handed_link(args_, schemes_)) {
    std::lock_guard lock(mutex_);
    current_link_ = *link;
  }
  make_window();
  if (hooks_.setup) {
    Status status = fail("the set-up hook crashed");
    run_guarded([&] { status = hooks_.setup(*this); });
    if (!status) {
      fmt::print(stderr, "error while running the Orvex launcher: {}\n",
                 status.error().full_text());
      exit_status = 101;
      if (window_) gtk_widget_destroy(window_);
      return 101;
    }
  }
  if (view_) webkit_web_view_load_uri(view_, std::string(kPageUrl).c_str());
  return 0;
}

void Shell::second_start(std::vector<std::string> args, std::string cwd) {
  if (auto link = handed_link(args, schemes_)) {
    {
      std::lock_guard lock(mutex_);
      current_link_ = *link;
    }
    json::Writer w;
    w.begin_array();
    w.string(*link);
    w.end_array();
    emit(kDeepLinkEvent, w.text());
  }
  if (hooks_.second_start)
    run_guarded([&] { hooks_.second_start(std::move(args), std::move(cwd)); });
}

void Shell::make_window() {
  auto data_dir = data_home(std::getenv("XDG_DATA_HOME"), g_get_home_dir());
  std::string data = data_dir ? (*data_dir / app_identifier() / "webview").string() : std::string();
  std::string cache =
      (std::filesystem::path(g_get_user_cache_dir()) / app_identifier() / "webview").string();
  WebKitWebsiteDataManager* manager =
      data.empty()
          ? webkit_website_data_manager_new("base-cache-directory", cache.c_str(), nullptr)
          : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                            "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(page_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kMessageHandler);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);

#ifdef NDEBUG
  const gboolean dev_tools = FALSE;
#else
  const gboolean dev_tools = TRUE;
#endif
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", dev_tools, "enable-javascript", TRUE,
      "javascript-can-open-windows-automatically", FALSE, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  const GdkRGBA background{9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  set_default_icon();
  window_ = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The window's own colour shows until the page paints.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #09090b; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  has_window_ = true;
}

// The product logo of the page at 32 x 32; without an SVG loader the desktop's default stays.
void Shell::set_default_icon() {
  auto logo = table_.get("/logo.svg");
  if (!logo) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return;
  gdk_pixbuf_loader_set_size(loader, 32, 32);
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(logo->data()), logo->size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

void Shell::serve(WebKitURISchemeRequest* request) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageAnswer> answer;
  if (uri && is_app_page(uri)) {
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    answer = table_.serve(path ? path : "");
  }
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  if (answer->policy)
    soup_message_headers_append(headers, "Content-Security-Policy", answer->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Only the app's own pages; dropped files and outside links never navigate the window.
      if (uri && is_app_page(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, kLauncherVersionMajor, kLauncherVersionMinor, kLauncherVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

void Shell::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<PageReply>(raw_reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    reply->framework_error("invalid message from the page");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  auto message = parse_page_message(text ? text : "");
  g_free(text);
  if (!message) {
    reply->framework_error(message.error().full_text());
    return;
  }
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  Caller caller{uri && is_app_page(uri), has_window_ ? kMainWindowLabel : std::string_view{}};
  if (auto refused = refusal(message->cmd, caller)) {
    reply->framework_error(*refused);
    return;
  }
  if (is_plugin_command(message->cmd)) {
    plugin_command(*message, reply);
    return;
  }
  if (!hooks_.dispatch) {
    reply->framework_error(not_found_text(message->cmd));
    return;
  }
  bool handled = false;
  try {
    handled = hooks_.dispatch(CommandCall{message->cmd, std::move(message->args), reply});
  } catch (...) {
    std::string description = describe_current_exception();
    report_crash(description);
    reply->error(command_error_json(description));
    return;
  }
  if (!handled) reply->framework_error(not_found_text(message->cmd));
}

void Shell::plugin_command(const PageMessage& message, const std::shared_ptr<PageReply>& reply) {
  if (message.cmd == kEventListen) {
    auto args = read_listen_args(message.cmd, message.args);
    if (!args) return reply->framework_error(args.error());
    page_listeners_[args->event].insert(args->id);
    return reply->ok(std::to_string(args->id));
  }
  if (message.cmd == kEventUnlisten) {
    auto args = read_unlisten_args(message.cmd, message.args);
    if (!args) return reply->framework_error(args.error());
    if (auto it = page_listeners_.find(args->event); it != page_listeners_.end())
      it->second.erase(args->id);
    return reply->ok("null");
  }
  if (message.cmd == kDialogOpen) {
    auto args = read_open_dialog_args(message.cmd, message.args);
    if (!args) return reply->framework_error(args.error());
    return open_dialog(std::move(*args), reply);
  }
  reply->framework_error(not_found_text(message.cmd));
}

// "*.[eE][xX][eE]": GTK 3's patterns match case-sensitively.
std::string any_case_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

struct DialogState {
  OpenDialogArgs args;
  std::shared_ptr<PageReply> reply;
};

void Shell::open_dialog(OpenDialogArgs args, std::shared_ptr<PageReply> reply) {
  std::string title = args.title.value_or(args.directory ? "Choose a folder" : "Choose a file");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
      args.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, args.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (args.default_path && !args.default_path->empty()) {
    if (g_file_test(args.default_path->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, args.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, args.default_path->c_str());
  }
  for (const auto& f : args.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* state = new DialogState{std::move(args), std::move(reply)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* s = static_cast<DialogState*>(p);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     s->reply->ok(open_dialog_reply(s->args, paths));
                     delete s;
                     g_object_unref(d);
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Status Shell::register_scheme(std::string_view scheme) {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(errno_error(ec.value(), "couldn't find the program's own file"));
  std::vector<std::string> schemes = schemes_;
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
    schemes.emplace_back(scheme);
  auto entry = desktop_entry(program.string(), schemes);
  if (!entry) return fail(std::move(entry.error()));

  auto data = data_home(std::getenv("XDG_DATA_HOME"), g_get_home_dir());
  if (!data) return fail(std::move(data.error()));
  const std::string desktop_id = std::string(app_identifier()) + ".desktop";
  const auto apps = *data / "applications";
  const auto file = apps / desktop_id;
  if (auto r = atomic_replace(file, temp_path_for(file, "desktop.tmp"), *entry); !r)
    return fail(std::move(r.error()).context("couldn't write " + file.string()));

  auto config = config_home(std::getenv("XDG_CONFIG_HOME"), g_get_home_dir());
  if (!config) return fail(std::move(config.error()));
  if (auto r = create_dirs(*config); !r) return r;
  const std::string list = (*config / "mimeapps.list").string();
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys, list.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string text = error->message;
    g_clear_error(&error);
    if (!missing) {
      g_key_file_free(keys);
      return fail("couldn't read " + list + ": " + text);
    }
  }
  const std::string type = "x-scheme-handler/" + std::string(scheme);
  g_key_file_set_string(keys, "Default Applications", type.c_str(), (desktop_id + ";").c_str());
  gchar* added = g_key_file_get_string(keys, "Added Associations", type.c_str(), nullptr);
  std::string associations = added ? added : "";
  g_free(added);
  if (associations.find(desktop_id + ";") == std::string::npos) {
    if (!associations.empty() && associations.back() != ';') associations += ';';
    associations = desktop_id + ";" + associations;
    g_key_file_set_string(keys, "Added Associations", type.c_str(), associations.c_str());
  }
  const bool saved = g_key_file_save_to_file(keys, list.c_str(), &error);
  g_key_file_free(keys);
  if (!saved) {
    std::string text = error->message;
    g_clear_error(&error);
    return fail("couldn't write " + list + ": " + text);
  }
  return {};
}

gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
  int status = 0;
  run_guarded([&] { status = static_cast<Shell*>(self)->command_line(cmdline); });
  return status;
}

}  // namespace

std::string_view app_identifier() {
  return ORVEX_APP_IDENTIFIER;
}

int run(int argc, char** argv, CoreHooks hooks) {
  // "--automation" is the shell's own; the core sees the other arguments.
  std::vector<std::string> args;
  bool automation = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--automation")
      automation = true;
    else
      args.emplace_back(argv[i]);
  }
  // Never freed: detached threads of the core may still emit until the process ends.
  auto* shell = new Shell(std::move(hooks), args, automation);
  GtkApplication* app = gtk_application_new(std::string(app_identifier()).c_str(),
                                            G_APPLICATION_HANDLES_COMMAND_LINE);
  shell->app = app;
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), shell);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  return shell->exit_status ? shell->exit_status : status;
}

}  // namespace orvex::shell
