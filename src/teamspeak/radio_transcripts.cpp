#include "teamspeak/radio_transcripts.h"

#include "base/json.h"

namespace orvex::json {

template <>
struct Record<radio::RadioTranscripts> {
  using T = radio::RadioTranscripts;
  static constexpr std::string_view name = "struct RadioTranscripts";
  static constexpr auto fields = std::make_tuple(
      field("available", &T::available), field("orvex_enabled", &T::orvex_enabled),
      field("consent", &T::consent), field("verified", &T::verified), field("in_game", &T::in_game),
      field("plugin_connected", &T::plugin_connected), field("armed", &T::armed),
      field("sent", &T::sent), field("error", &T::error), field("notice_seen", &T::notice_seen),
      field("refused", &T::refused));
};

}  // namespace orvex::json

namespace orvex::radio {

std::string write_radio_transcripts(const RadioTranscripts& r) {
  json::Writer w;
  // Only texts, numbers and booleans: writing cannot fail.
  (void)json::write(w, r);
  return w.take();
}

RadioTranscripts radio_transcripts_snapshot(const RadioContext& radio) {
  RadioTranscripts copy = radio.transcripts.copy();
  copy.notice_seen = radio.settings.snapshot().radio_notice_seen;
  return copy;
}

void emit_radio_transcripts(UiHost* ui, const RadioTranscripts& record) {
  if (ui) ui->emit(kRadioTranscriptsEvent, write_radio_transcripts(record));
}

}  // namespace orvex::radio
