#include "teamspeak/radio_session.h"

#include <openssl/rand.h>

#include <stdexcept>

#include <fmt/format.h>

#include "logs/command_error.h"
#include "teamspeak/radio_service.h"
#include "teamspeak/shared/clip_audio.h"

namespace orvex::radio {
namespace {

std::uint64_t epoch_ms(Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::int64_t at_least_zero(std::int64_t v) { return v < 0 ? 0 : v; }

// Adds without wrapping; a call far in the future can't overflow the window maths.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

void cut_calls(RadioSession& s, const ApiClient& api, const Status& status, const RadioEnv& env) {
  auto& v = s.values;
  auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(epoch_ms(env.clock), INT64_MAX));
  for (const Call& call : status.calls) {
    if (s.handled.contains(call.started_ms)) continue;
    if (call.started_ms < 0 || call.duration_ms <= 0) continue;
    std::int64_t end = add_saturating(call.started_ms, call.duration_ms);
    std::int64_t age = at_least_zero(now - end);
    if (age > kOldestCallMs) {
      s.handled.insert(call.started_ms);
      continue;
    }
    std::int64_t from = std::max(at_least_zero(call.started_ms - kAudioBeforeMs), at_least_zero(end - kEarliestAudioMs));
    std::int64_t to = add_saturating(end, kAudioAfterMs);
    auto clip = cut_radio_clip(*s.link, static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to));
    if (!clip) {
      s.link.reset();
      v.error = clip.error().full_text();
      return;
    }
    if (clip->frames < kFewestFrames) {
      s.handled.insert(call.started_ms);
      continue;
    }
    auto wav = write_wav(normalize_clip_level(clip->samples));
    auto outcome = post_radio_clip(api, call.started_ms, wav);
    switch (outcome.kind) {
      case ClipOutcome::Kind::sent:
        s.handled.insert(call.started_ms);
        ++v.sent;
        break;
      case ClipOutcome::Kind::refused:
        s.handled.insert(call.started_ms);
        v.refused = outcome.refused;
        break;
      case ClipOutcome::Kind::error:
        v.error = outcome.error->full_text();
        break;
    }
  }
  if (s.handled.size() > kMaxHandled) s.handled.clear();
}

void report(RadioSession& s, const ApiClient& api, const RadioEnv& env) {
  const auto& v = s.values;
  auto now = env.clock.monotonic_now();
  bool due = !s.last_report || s.last_report->values != v ||
             std::chrono::duration_cast<std::chrono::seconds>(now - s.last_report->at) >= kReportRepeat;
  if (!due) return;
  RadioReport body;
  body.armed = v.armed;
  body.available = v.available;
  body.notice_seen = v.notice_seen;
  body.plugin_connected = v.plugin_connected;
  body.sent = v.sent;
  if (v.error) body.error = v.error;
  else if (v.refused) body.error = fmt::format("Orvex turned a clip away: {}", *v.refused);
  if (post_radio_report(api, body)) s.last_report = RadioSession::Report{v, now};
}

}  // namespace

void radio_session(RadioSession& s, const std::optional<ApiClient>& api, bool notice_seen, const RadioEnv& env) {
  auto& v = s.values;
  v.available = true;
  v.notice_seen = notice_seen;
  v.error.reset();

  // The community's side.
  std::optional<Status> status;
  v.orvex_enabled.reset();
  v.consent.reset();
  v.verified = false;
  v.in_game = false;
  if (api) {
    auto got = get_radio_transcripts(*api);
    if (!got) v.error = got.error().full_text();
    else status = std::move(*got);
  }
  bool wanted = false;
  if (status) {
    v.orvex_enabled = status->enabled;
    if (status->enabled && status->verified) v.consent = status->consent;
    v.verified = status->verified;
    v.in_game = status->in_game;
    wanted = notice_seen && status->enabled && status->consent && status->verified && status->in_game;
  }

  // The plug-in.
  bool link_step = true;
  if (!s.link) {
    if (wanted || v.armed) {
      auto opened = open_radio_link(s.key, env.link);
      if (opened) {
        s.link = std::move(*opened);
        v.plugin_connected = true;
      } else {
        // Opened only to disarm: nobody needs to hear that the plug-in is gone.
        if (wanted) v.error = opened.error().full_text();
        v.plugin_connected = false;
        v.armed = false;
        link_step = false;
      }
    } else {
      v.plugin_connected = false;
      v.armed = false;
      link_step = false;
    }
  }
  if (link_step) {
    v.plugin_connected = true;
    auto reply = plugin_exchange(*s.link, wanted ? fmt::format("ARM {}", kArmSeconds) : std::string("DISARM"));
    if (!reply || *reply != "OK") {
      s.link.reset();
      v.plugin_connected = false;
      v.armed = false;
      v.error = (reply ? plugin_answered(*reply) : reply.error()).full_text();
    } else {
      v.armed = wanted;
      if (!wanted) s.link.reset();
      else if (api && status) cut_calls(s, *api, *status, env);
    }
  }

  if (api && v.orvex_enabled == true) report(s, *api, env);
}

std::string new_radio_plugin_key() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the system's random generator failed");
  std::string key;
  key.reserve(48);
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

void ensure_radio_plugin_key(SettingsStore& settings) {
  if (!settings.snapshot().radio_plugin_key.empty()) return;
  auto key = new_radio_plugin_key();
  auto saved = settings.change([&](Settings& s) {
    if (s.radio_plugin_key.empty()) s.radio_plugin_key = key;
  });
  if (!saved) (void)to_command_error(std::move(saved.error()));
}

std::chrono::seconds radio_thread_turn(RadioSession& session, const RadioThreadEnv& thread) {
  auto settings = thread.radio.settings.snapshot();
  session.key = settings.radio_plugin_key;
  auto api = thread.community_client ? thread.community_client() : std::nullopt;
  radio_session(session, api, settings.radio_notice_seen, thread.env);
  bool changed = thread.radio.transcripts.with([&](RadioTranscripts& stored) {
    bool differs = stored != session.values;
    stored = session.values;
    return differs;
  });
  if (changed) emit_radio_transcripts(thread.radio.ui, radio_transcripts_snapshot(thread.radio));
  return session.values.in_game ? kPauseInGame : kPauseIdle;
}

void radio_link_thread(RadioThreadEnv thread) {
  ensure_radio_plugin_key(thread.radio.settings);
  RadioSession session;
  for (;;) {
    auto pause = radio_thread_turn(session, thread);
    thread.env.clock.sleep_for(pause);
  }
}

}  // namespace orvex::radio
