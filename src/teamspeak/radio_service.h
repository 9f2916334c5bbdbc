#pragma once
// The community's radio endpoints: the player's radio state and calls, the link report, the
// clip upload, and the player's consent (with the page command that changes it).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/community_context.h"
#include "base/json.h"
#include "logs/command_error.h"
#include "teamspeak/radio_transcripts.h"

namespace orvex::radio {

// A radio call the game server logged for the player; `started_ms` is also its identity.
struct Call {
  std::int64_t started_ms = 0;
  std::int64_t duration_ms = 0;
};

// The reply of GET /radio.
struct Status {
  bool enabled = false;
  bool consent = false;
  bool verified = false;
  bool in_game = false;
  std::vector<Call> calls;
};

// The body of POST /radio/report.
struct RadioReport {
  bool armed = false;
  bool available = false;
  std::optional<std::string> error;
  bool notice_seen = false;
  bool plugin_connected = false;
  std::uint64_t sent = 0;
};

// One clip upload: sent, refused for good (with the community's text), or an error to retry.
struct ClipOutcome {
  enum class Kind { sent, refused, error };
  Kind kind = Kind::sent;
  std::string refused;
  std::optional<Error> error;
};

// Nothing when the community has no radio transcripts (404).
Result<std::optional<Status>> get_radio_transcripts(const ApiClient& api);
// {"armed","available","error","notice_seen","os","plugin_connected","sent"}.
std::string write_radio_report(const RadioReport& report);
Result<void> post_radio_report(const ApiClient& api, const RadioReport& report);
ClipOutcome post_radio_clip(const ApiClient& api, std::int64_t started_ms, std::span<const std::uint8_t> wav);
Result<void> put_radio_consent(const ApiClient& api, bool enabled);

// set_radio_transcripts: saves the choice with the community, marks the notice as answered,
// and replies the radio state (also sent to the page).
CommandResult<RadioTranscripts> set_radio_transcripts_blocking(RadioContext& radio, CommunityContext& community,
                                                               bool enabled);

}  // namespace orvex::radio

namespace orvex::json {

template <>
struct Record<radio::Call> {
  static constexpr std::string_view name = "struct Call";
  static constexpr auto fields =
      std::make_tuple(field("started_ms", &radio::Call::started_ms), field("duration_ms", &radio::Call::duration_ms));
};

template <>
struct Record<radio::Status> {
  static constexpr std::string_view name = "struct Status";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &radio::Status::enabled), field("consent", &radio::Status::consent),
      field("verified", &radio::Status::verified), field_default("in_game", &radio::Status::in_game),
      field_default("calls", &radio::Status::calls));
};

}  // namespace orvex::json
