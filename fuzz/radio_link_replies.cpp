// The radio plug-in's reply lines and clip payloads, as the launcher's end of the link reads them,
// and a reply's quote as a message shows it.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "base/text.h"
#include "fuzz_target.h"
#include "teamspeak/radio_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex::radio;
  if (size == 0) return 0;
  // The first byte picks the requests: a set bit asks for a clip, a clear one for a reply line.
  const uint8_t plan = data[0];
  ++data;
  --size;
  // More than the socket holds at once needs no other path through the reader.
  if (size > 64 * 1024) size = 64 * 1024;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(ends[1], data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::shutdown(ends[1], SHUT_WR);

  // A link proves a key; a reply that echoes it must never hand it back.
  static const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef";
  RadioLink link(ends[0], {}, key);
  for (int turn = 0; turn < 32; ++turn) {
    if (plan >> (turn % 8) & 1) {
      auto clip = cut_radio_clip(link, 1000, 2000);
      if (!clip) break;
      if (clip->samples.size() > kMaxClipSamples) __builtin_trap();
    } else {
      auto reply = plugin_exchange(link, "HELLO");
      if (!reply) break;
      // A reply is at most one line of UTF-8, trimmed.
      if (reply->size() > kMaxReplyBytes || !orvex::is_valid_utf8(*reply)) __builtin_trap();
      if (reply->find(key) != std::string::npos) __builtin_trap();
      // Its quote in a message turns nothing around and reads as the reply.
      std::string quoted = quoted_reply(*reply);
      if (orvex::fuzz::shows_bidi_control(quoted)) __builtin_trap();
      auto read = orvex::fuzz::read_quote(std::string_view(quoted).substr(1, quoted.size() - 2));
      if (!read || *read != *reply) __builtin_trap();
      if (!reply->empty() && (std::isspace(static_cast<unsigned char>(reply->front())) ||
                              std::isspace(static_cast<unsigned char>(reply->back()))))
        __builtin_trap();
    }
  }
  ::close(ends[1]);
  return 0;
}
