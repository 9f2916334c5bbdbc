#pragma once
// The radio state the page shows in its radio transcripts card, kept behind its own lock in
// the radio context; the radio thread writes it after each cycle.

#include <cstdint>
#include <optional>
#include <string>

#include "base/ui_host.h"
#include "settings/settings_store.h"
#include "state/locked.h"

namespace orvex::radio {

inline constexpr std::string_view kRadioTranscriptsEvent = "radio-transcripts";

struct RadioTranscripts {
  bool available = false;
  std::optional<bool> orvex_enabled;
  std::optional<bool> consent;
  bool verified = false;
  bool in_game = false;
  bool plugin_connected = false;
  bool armed = false;
  std::uint64_t sent = 0;
  std::optional<std::string> error;
  bool notice_seen = false;
  std::optional<std::string> refused;

  bool operator==(const RadioTranscripts&) const = default;
};

// What the radio subsystem owns, and what it is handed.
struct RadioContext {
  RadioContext(SettingsStore& settings_, UiHost* ui_) : settings(settings_), ui(ui_) {}
  RadioContext(const RadioContext&) = delete;
  RadioContext& operator=(const RadioContext&) = delete;

  SettingsStore& settings;
  // The page; null in tests that need none.
  UiHost* ui;
  Locked<RadioTranscripts> transcripts;
};

// Compact JSON, keys in the record's order, each once.
std::string write_radio_transcripts(const RadioTranscripts& record);

// The stored record with `notice_seen` as the settings say now. The two locks are taken one
// after the other, never together.
RadioTranscripts radio_transcripts_snapshot(const RadioContext& radio);

// Sends "radio-transcripts" to the page; nothing happens without a page.
void emit_radio_transcripts(UiHost* ui, const RadioTranscripts& record);

}  // namespace orvex::radio
