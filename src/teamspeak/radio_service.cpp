#include "teamspeak/radio_service.h"

#include <fmt/format.h>

#include "api/community.h"
#include "base/text.h"

namespace orvex::radio {
namespace {

using std::chrono::seconds;
// Transport failures read "couldn't reach Orvex", added here rather than the address.
constexpr Endpoint kRadio{"GET", "/radio", seconds(10), "radio transcripts", false};
constexpr Endpoint kReport{"POST", "/radio/report", seconds(10), "the radio report", false};
constexpr Endpoint kClip{"POST", "/radio/clips/{started_ms}", seconds(30), "a radio call", false};
constexpr Endpoint kConsent{"PUT", "/radio/consent", seconds(15), "your radio transcripts setting", false};
constexpr std::size_t kRefusalChars = 200;

Error unreachable(Error e) { return std::move(e).context("couldn't reach Orvex"); }

std::string refusal_text(int status, net::Reply& reply) {
  auto body = reply.read_all();
  std::string text = body ? utf8_lossy(*body) : std::string();
  if (auto v = json::parse(text); v && v->is_object()) {
    if (const json::Value* e = v->find("error"); e && e->type == json::Type::string) text = e->string;
  }
  return std::string(trim(fmt::format("HTTP {} {}", status, first_chars(text, kRefusalChars))));
}

}  // namespace

Result<std::optional<Status>> get_radio_transcripts(const ApiClient& api) {
  auto reply = send_request(api, kRadio, {"/radio", std::nullopt, 0});
  if (!reply) return fail(unreachable(std::move(reply.error())));
  if (reply->status() == 404) return std::optional<Status>();
  auto checked = check_response(std::move(*reply), kRadio.what);
  if (!checked) return fail(std::move(checked.error()));
  auto body = checked->read_all();
  if (!body) return fail(unreachable(std::move(body.error())));
  auto status = json::parse_as<Status>(*body);
  if (!status) return fail(std::move(status.error()).context("error decoding response body"));
  return std::optional<Status>(std::move(*status));
}

std::string write_radio_report(const RadioReport& r) {
  json::Writer w;
  w.begin_object();
  w.key("armed");
  w.boolean(r.armed);
  w.key("available");
  w.boolean(r.available);
  w.key("error");
  if (r.error) w.string(*r.error);
  else w.null();
  w.key("notice_seen");
  w.boolean(r.notice_seen);
  w.key("os");
  w.string("linux");
  w.key("plugin_connected");
  w.boolean(r.plugin_connected);
  w.key("sent");
  w.unsigned_integer(r.sent);
  w.end_object();
  return w.take();
}

Result<void> post_radio_report(const ApiClient& api, const RadioReport& report) {
  auto reply = send_request(api, kReport, {"/radio/report", write_radio_report(report), 0});
  if (!reply) return fail(unreachable(std::move(reply.error())));
  int status = reply->status();
  if (status == 404 || status == 405) return {};
  auto checked = check_response(std::move(*reply), kReport.what);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

ClipOutcome post_radio_clip(const ApiClient& api, std::int64_t started_ms, std::span<const std::uint8_t> wav) {
  net::Request req;
  req.method = std::string(kClip.method);
  req.url = fmt::format("{}{}/radio/clips/{}", api.base, kApiPath, started_ms);
  req.bearer = api.token;
  req.body = std::string(reinterpret_cast<const char*>(wav.data()), wav.size());
  req.content_type = "audio/wav";
  req.time_limit = kClip.limit;
  auto reply = api.http->send(std::move(req));
  if (!reply) return {ClipOutcome::Kind::error, {}, unreachable(std::move(reply.error()))};
  int status = reply->status();
  if (status >= 200 && status <= 299) return {ClipOutcome::Kind::sent, {}, std::nullopt};
  if (status == 400 || status == 403 || status == 404 || status == 413)
    return {ClipOutcome::Kind::refused, refusal_text(status, *reply), std::nullopt};
  // Every other status is an error that check_response words.
  auto checked = check_response(std::move(*reply), kClip.what);
  if (checked) return {ClipOutcome::Kind::sent, {}, std::nullopt};
  return {ClipOutcome::Kind::error, {}, std::move(checked.error())};
}

Result<void> put_radio_consent(const ApiClient& api, bool enabled) {
  json::Writer w;
  w.begin_object();
  w.key("enabled");
  w.boolean(enabled);
  w.end_object();
  auto reply = send_request(api, kConsent, {"/radio/consent", w.take(), 0});
  if (!reply) return fail(unreachable(std::move(reply.error())));
  if (reply->status() == 409)
    return fail(fmt::format("couldn't save your radio transcripts setting: {}", error_detail(*reply)));
  auto checked = check_response(std::move(*reply), kConsent.what);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

CommandResult<RadioTranscripts> set_radio_transcripts_blocking(RadioContext& radio, CommunityContext& community,
                                                               bool enabled) {
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  if (auto r = put_radio_consent(*api, enabled); !r) {
    if (r.error().is_unauthorized()) clear_community_caches(community);
    return std::unexpected(to_command_error(std::move(r.error())));
  }
  auto saved = radio.settings.change([](Settings& s) { s.radio_notice_seen = true; });
  if (!saved) return std::unexpected(to_command_error(std::move(saved.error())));
  radio.transcripts.with([&](RadioTranscripts& t) {
    t.consent = enabled;
    if (!enabled) t.armed = false;
  });
  auto snapshot = radio_transcripts_snapshot(radio);
  emit_radio_transcripts(radio.ui, snapshot);
  return snapshot;
}

}  // namespace orvex::radio
