#include "radio_plugin/core/radio_plugin.h"

namespace orvex::radio_plugin {

std::filesystem::path key_file_in(const std::filesystem::path& plugin_folder) {
  return plugin_folder / "orvex_radio" / "key";
}

void RadioPlugin::start() {
  if (!server_) server_ = RadioServer::start(options_, ring_);
}

void RadioPlugin::on_captured_voice(const short* samples, int sample_count, int channels,
                                    const int* edited) {
  bool transmitted = edited && (*edited & kVoiceTransmitted) != 0;
  ring_.on_frame(options_.now_ms(), samples, sample_count, channels, transmitted);
}

}  // namespace orvex::radio_plugin
