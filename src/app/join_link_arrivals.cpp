#include "app/join_link_arrivals.h"

#include "app/app_state.h"
#include "base/url.h"
#include "base/json.h"

namespace orvex {

void handle_join_link(UiHost& app, AppState* state, const JoinLink& link) {
  if (state) state->pending_join_link.set(link);
  if (app.has_main_window()) (void)app.bring_main_window_forward();
  app.emit(kJoinLinkEvent, join_link_json(link));
}

void on_deep_link_urls(UiHost& app, AppState* state, std::string_view payload) {
  auto v = json::parse(payload);
  if (!v || v->type != json::Type::array) return;
  std::vector<std::string> urls;
  for (const auto& e : v->array) {
    if (e.type != json::Type::string) return;
    auto url = parse_url(e.string);
    if (!url) return;
    urls.push_back(std::move(url->text));
  }
  for (const auto& url : urls) {
    if (auto link = parse_join_link(url)) {
      handle_join_link(app, state, *link);
      return;
    }
  }
}

void single_instance_callback(UiHost& app, AppState* state, const std::vector<std::string>& args,
                              std::string_view /*cwd*/) {
  for (const auto& arg : args) {
    if (auto link = parse_join_link(arg)) {
      handle_join_link(app, state, *link);
      return;
    }
  }
  if (app.has_main_window()) (void)app.bring_main_window_forward();
}

}  // namespace orvex
