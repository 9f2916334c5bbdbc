// The window and its web view: the page served from the embedded files under our scheme, the
// navigation policy, the automation session, and the page's command channel.

#include <libsoup/soup.h>

#include "shell/leak_check.h"

#include "base/version.h"
#include "shell/permissions.h"
#include "shell/shell_window.h"

namespace orvex::shell {

namespace {

constexpr int kWidth = 1180, kHeight = 760, kMinWidth = 860, kMinHeight = 560;

}  // namespace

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
  // One page from memory that never navigates away: no page or resource caches to keep.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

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
  // The page draws cards and lists, nothing a GPU speeds up; composited drawing would cost the
  // first paint its GL start-up (seconds on a software renderer) and the web process its memory.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", dev_tools, "enable-javascript", TRUE,
      "javascript-can-open-windows-automatically", FALSE, "enable-page-cache", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

#ifdef ORVEX_LEAK_CHECK
  // Making the view leaves a few blocks of WebKit's own that point only at each other, through
  // frames without names to match; the leak check passes over what this one call allocates, so
  // no rule has to name a frame that every call into WebKit passes through.
  __lsan_disable();
#endif
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
#ifdef ORVEX_LEAK_CHECK
  __lsan_enable();
#endif
  g_object_unref(content);
  g_object_unref(settings);
  const GdkRGBA background{9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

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
  // Decoding the SVG loads its library first (tens of milliseconds); the shown window and the
  // page's start need not wait for that.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer self) {
        run_guarded([&] { static_cast<Shell*>(self)->set_default_icon(); }, "the window icon");
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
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
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
      gtk_window_set_default_icon(icon);
      if (window_) gtk_window_set_icon(GTK_WINDOW(window_), icon);
    }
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
    std::string description = describe_current_exception("command `" + message->cmd + "`");
    report_crash(description);
    reply->error(command_error_json("error", description));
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

}  // namespace orvex::shell
