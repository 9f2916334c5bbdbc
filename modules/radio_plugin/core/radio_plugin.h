#pragma once
// What the TeamSpeak entry points drive: the voice memory and the link's listener.

#include <filesystem>
#include <memory>

#include "radio_plugin/core/radio_server.h"
#include "radio_plugin/core/voice_ring.h"

namespace orvex::radio_plugin {

// TeamSpeak 3.5/3.6 clients load plug-ins of this API version.
inline constexpr int kTeamSpeakPluginApiVersion = 26;
// Bit of the captured-voice flags that says the client will send the frame.
inline constexpr int kVoiceTransmitted = 2;

// The key file beside the module: "<plug-in folder>/orvex_radio/key".
std::filesystem::path key_file_in(const std::filesystem::path& plugin_folder);

class RadioPlugin {
 public:
  explicit RadioPlugin(ServerOptions options) : options_(std::move(options)) {}
  // Starts the link when the key file can be read and the port is free; the plug-in works on
  // (holding no voice) when it can't.
  void start();
  void stop() { server_.reset(); }
  bool listening() const { return server_ != nullptr; }
  std::uint16_t port() const { return server_ ? server_->port() : 0; }

  // One frame of captured microphone audio as the client hands it over.
  void on_captured_voice(const short* samples, int sample_count, int channels, const int* edited);

  VoiceRing& ring() { return ring_; }

 private:
  ServerOptions options_;
  VoiceRing ring_;
  std::unique_ptr<RadioServer> server_;
};

}  // namespace orvex::radio_plugin
