#include "teamspeak/radio_transcripts.h"

#include "base/json.h"

namespace orvex::radio {
namespace {

void optional_bool(json::Writer& w, const std::optional<bool>& v) {
  if (v) w.boolean(*v);
  else w.null();
}

void optional_text(json::Writer& w, const std::optional<std::string>& v) {
  if (v) w.string(*v);
  else w.null();
}

}  // namespace

std::string write_radio_transcripts(const RadioTranscripts& r) {
  json::Writer w;
  w.begin_object();
  w.key("available");
  w.boolean(r.available);
  w.key("orvex_enabled");
  optional_bool(w, r.orvex_enabled);
  w.key("consent");
  optional_bool(w, r.consent);
  w.key("verified");
  w.boolean(r.verified);
  w.key("in_game");
  w.boolean(r.in_game);
  w.key("plugin_connected");
  w.boolean(r.plugin_connected);
  w.key("armed");
  w.boolean(r.armed);
  w.key("sent");
  w.unsigned_integer(r.sent);
  w.key("error");
  optional_text(w, r.error);
  w.key("notice_seen");
  w.boolean(r.notice_seen);
  w.key("refused");
  optional_text(w, r.refused);
  w.end_object();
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
