#pragma once
// The radio thread: one cycle after another, it reads the player's radio state from the
// community, keeps the plug-in armed while the player may be recorded, cuts and uploads each
// new radio call, reports the link's state, and publishes the outcome for the page.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "api/api_client.h"
#include "base/clock.h"
#include "teamspeak/radio_link.h"
#include "teamspeak/radio_transcripts.h"

namespace orvex::radio {

inline constexpr std::uint64_t kArmSeconds = 6;
inline constexpr std::chrono::seconds kPauseInGame{2};
inline constexpr std::chrono::seconds kPauseIdle{15};
inline constexpr std::int64_t kOldestCallMs = 14000;
inline constexpr std::int64_t kEarliestAudioMs = 14500;
inline constexpr std::int64_t kAudioBeforeMs = 150;
inline constexpr std::int64_t kAudioAfterMs = 250;
inline constexpr std::uint64_t kFewestFrames = 10;
inline constexpr std::size_t kMaxHandled = 5000;
inline constexpr std::chrono::seconds kReportRepeat{120};

// The thread's own state, kept from cycle to cycle and seen by no other thread.
struct RadioSession {
  std::string key;
  RadioTranscripts values;
  struct Report {
    RadioTranscripts values;
    Clock::Monotonic at;
  };
  std::optional<Report> last_report;
  std::optional<RadioLink> link;
  // Calls that need no further work, by `started_ms`.
  std::set<std::int64_t> handled;
};

// The clocks and the link's port and waits; tests bring their own.
struct RadioEnv {
  Clock& clock;
  RadioLinkOptions link;
};

// One cycle; `api` is absent while the player is signed out or no community is chosen.
void radio_session(RadioSession& session, const std::optional<ApiClient>& api, bool notice_seen,
                   const RadioEnv& env);

// 48 lower-case hexadecimal digits from 24 random bytes.
std::string new_radio_plugin_key();

// Makes and saves a plug-in key when the settings hold none. A failed save is logged; the key
// stays in memory for this run.
void ensure_radio_plugin_key(SettingsStore& settings);

// What the thread needs besides its context: the chosen community's client when there is one.
struct RadioThreadEnv {
  RadioContext& radio;
  std::function<std::optional<ApiClient>()> community_client;
  RadioEnv env;
};

// One turn of the thread: read the settings, run a cycle, store the outcome and tell the page
// when it changed. Returns the pause before the next turn.
std::chrono::seconds radio_thread_turn(RadioSession& session, const RadioThreadEnv& thread);

// The thread's body: never returns.
[[noreturn]] void radio_link_thread(RadioThreadEnv thread);

}  // namespace orvex::radio
