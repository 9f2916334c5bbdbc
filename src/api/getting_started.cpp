#include "api/getting_started.h"

#include <map>

namespace orvex {

// The four facts in ascending order of their names.
template <>
struct json::Record<ChecklistChecks> {
  static constexpr std::string_view name = "struct ChecklistChecks";
  static constexpr auto fields =
      std::make_tuple(field("arma", &ChecklistChecks::arma), field("mods", &ChecklistChecks::mods),
                      field("radio_plugin", &ChecklistChecks::radio_plugin),
                      field("teamspeak", &ChecklistChecks::teamspeak));
};

namespace {

// Object keys in ascending byte order; of a key given twice the later value counts.
void write_sorted(json::Writer& w, const json::Value& v) {
  if (v.type == json::Type::array) {
    w.begin_array();
    for (const auto& e : v.array) write_sorted(w, e);
    w.end_array();
    return;
  }
  if (v.type != json::Type::object) {
    (void)json::write(w, v);
    return;
  }
  std::map<std::string_view, const json::Value*> members;
  for (const auto& [k, e] : v.object) members[k] = &e;
  w.begin_object();
  for (const auto& [k, e] : members) {
    w.key(k);
    write_sorted(w, *e);
  }
  w.end_object();
}

}  // namespace

Result<GettingStarted> read_getting_started(std::string_view body) {
  return json::parse_as<GettingStarted>(body);
}

std::string checklist_report_body(const ChecklistChecks& checks) {
  json::Writer w;
  w.begin_object();
  w.key("checks");
  (void)json::write(w, checks);
  w.end_object();
  return w.take();
}

Result<GettingStarted> fetch_getting_started(const ApiClient& api, const std::optional<ChecklistChecks>& checks) {
  const Endpoint& endpoint = checks ? endpoints::getting_started_post : endpoints::getting_started;
  ApiRequest request{"/me/getting-started", std::nullopt, 0};
  if (checks) request.json_body = checklist_report_body(*checks);
  auto reply = send_request(api, endpoint, std::move(request));
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status() == 404) return GettingStarted{};
  auto checked = check_response(std::move(*reply), endpoint.what);
  if (!checked) return fail(std::move(checked.error()));
  auto body = checked->read_all();
  if (!body) return fail(std::move(body.error().context("error decoding response body")));
  return with_context(read_getting_started(*body), "error decoding response body");
}

std::string getting_started_json(const GettingStarted& record) {
  json::Writer w;
  w.begin_object();
  w.key("checklist");
  if (record.checklist) write_sorted(w, *record.checklist);
  else w.null();
  w.key("training_server_id");
  (void)json::write(w, record.training_server_id);
  w.end_object();
  return w.take();
}

}  // namespace orvex
