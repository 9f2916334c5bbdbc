#pragma once
// The launcher's end of the radio link: text lines over TCP to the radio plug-in inside
// TeamSpeak on 127.0.0.1, with one raw PCM payload after a "PCM" reply.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex::radio {

inline constexpr std::uint16_t kRadioLinkPort = 47391;
inline constexpr std::size_t kMaxReplyBytes = 256;
inline constexpr std::uint64_t kMaxClipSamples = 256000;

// Tests shorten the waits and pick their own port.
struct RadioLinkOptions {
  std::uint16_t port = kRadioLinkPort;
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds read_timeout{10000};
  // Whole replies, however they are dripped: a peer can't hold the radio thread past these.
  std::chrono::milliseconds reply_deadline{10000};
  std::chrono::milliseconds payload_deadline{30000};
  // Whether the listener may hear the key; unset: it must run as this account (TeamSpeak
  // under Proton does).
  std::function<Status(int fd)> check_peer;
};

// One open connection. Reply lines and payloads are read through one buffer, so bytes that
// came together with a line are kept for the next read. Dropping it closes the socket.
class RadioLink {
 public:
  RadioLink() = default;
  // `key`: the secret this link proves; a reply that holds it gives it back withheld.
  explicit RadioLink(int fd, const RadioLinkOptions& options = {}, std::string key = {});
  RadioLink(RadioLink&& o) noexcept;
  RadioLink& operator=(RadioLink&& o) noexcept;
  RadioLink(const RadioLink&) = delete;
  RadioLink& operator=(const RadioLink&) = delete;
  ~RadioLink();

  bool is_open() const { return fd_ >= 0; }
  const std::string& key() const { return key_; }

  // One request line (its LF added) out, flushed.
  Status write_line(std::string_view request);
  // Up to and including the first LF, at most `limit` bytes, within the reply deadline; empty
  // at end of stream.
  Result<std::string> read_line(std::size_t limit);
  // Exactly out.size() bytes, buffered ones first, within the payload deadline.
  Status read_exact(std::span<std::uint8_t> out);

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  // Some bytes from the socket, each wait at most the read time-out and none past `deadline`;
  // 0 at end of stream.
  Result<std::size_t> receive(std::uint8_t* into, std::size_t size, Deadline deadline);
  // Refills the empty buffer; 0 at end of stream.
  Result<std::size_t> fill(Deadline deadline);
  void close();

  int fd_ = -1;
  std::chrono::milliseconds read_timeout_{10000};
  std::chrono::milliseconds reply_deadline_{10000};
  std::chrono::milliseconds payload_deadline_{30000};
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string key_;
};

struct RadioClip {
  std::vector<std::int16_t> samples;
  std::uint64_t frames = 0;
};

// Connects, makes sure the listener runs as this account, proves the key and checks the banner.
Result<RadioLink> open_radio_link(std::string_view key, const RadioLinkOptions& options = {});
// The same on a socket already connected to the plug-in's port, which the link then owns.
Result<RadioLink> prove_radio_link(int fd, std::string_view key, const RadioLinkOptions& options = {});
// One request out, one reply line back, trimmed of white space; the link's key never comes
// back in it, so no error, page or report built from a reply can carry the key.
Result<std::string> plugin_exchange(RadioLink& link, std::string_view request);
// One "CUT" exchange with its payload.
Result<RadioClip> cut_radio_clip(RadioLink& link, std::uint64_t from_ms, std::uint64_t to_ms);

// A reply between double quotes with escapes, so blanks and control bytes show.
std::string quoted_reply(std::string_view reply);
// "the TeamSpeak plugin answered {}" with the quoted reply.
Error plugin_answered(std::string_view reply);

}  // namespace orvex::radio
