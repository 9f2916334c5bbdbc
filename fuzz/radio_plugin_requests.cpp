// The launcher's request lines, as the radio plug-in reads and answers them.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/socket.h"
#include "fuzz_target.h"
#include "radio_plugin/core/radio_server.h"
#include "teamspeak/shared/plugin_version.h"

namespace {

using namespace orvex::radio_plugin;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff0011223344556677";
constexpr std::uint64_t kNow = 1'765'000'000'000;

// Reads what the plug-in writes, so its writes never wait; one thread for the whole run, since
// starting one per input would cost more than the input.
class Drain {
 public:
  Drain() : thread_([this] { run(); }) {}
  void start(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    done_ = false;
    changed_.notify_all();
  }
  std::string finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return std::move(out_);
  }

 private:
  void run() {
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return fd_ >= 0; });
        fd = fd_;
      }
      std::string out;
      char buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
      std::lock_guard lock(mutex_);
      out_ = std::move(out);
      fd_ = -1;
      done_ = true;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int fd_ = -1;
  bool done_ = false;
  std::string out_;
  std::thread thread_;
};

bool is_number(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Every reply is one of the link's replies, and a "PCM" line is followed by the samples it
// announces.
void check_replies(std::string_view out) {
  bool first = true;
  while (!out.empty()) {
    size_t lf = out.find('\n');
    if (lf == std::string_view::npos) __builtin_trap();
    std::string_view line = out.substr(0, lf);
    out.remove_prefix(lf + 1);
    if (first) {
      first = false;
      if (line == "ERR bad key") {
        if (!out.empty()) __builtin_trap();  // and the connection ends
        return;
      }
      if (line != "OK") __builtin_trap();
      continue;
    }
    if (line == "OK" || line == "ORVEX-RADIO 1 " ORVEX_RADIO_VERSION) continue;
    if (line == "ERR empty request" || line == "ERR unknown request" || line == "ERR expected a number" ||
        line == "ERR too many arguments" || line == "ERR bad range")
      continue;
    if (line.starts_with("STATUS ")) {
      std::string_view rest = line.substr(7);
      size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) __builtin_trap();
      std::string_view armed = rest.substr(0, blank);
      if ((armed != "true" && armed != "false") || !is_number(rest.substr(blank + 1))) __builtin_trap();
      continue;
    }
    if (line.starts_with("PCM ")) {
      std::string_view rest = line.substr(4);
      size_t blank = rest.find(' ');
      if (blank == std::string_view::npos || !is_number(rest.substr(0, blank)) || !is_number(rest.substr(blank + 1)))
        __builtin_trap();
      uint64_t samples = std::stoull(std::string(rest.substr(0, blank)));
      if (samples * 2 > out.size()) __builtin_trap();
      out.remove_prefix(samples * 2);
      continue;
    }
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // An odd first byte puts the right key line in front, so the requests after it are answered.
  std::string input = data[0] & 1 ? "KEY " + std::string(kKey) + "\n" : std::string();
  input.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (input.size() > 64 * 1024) input.resize(64 * 1024);

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  orvex::modules::Socket plugin_end(ends[0]);
  for (size_t done = 0; done < input.size();) {
    ssize_t n = ::write(ends[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::shutdown(ends[1], SHUT_WR);
  static Drain* drain = new Drain;  // lives as long as the process
  drain->start(ends[1]);

  // Some held voice, so cuts answer with samples.
  VoiceRing ring;
  ring.arm(kNow, 30);
  std::vector<std::int16_t> voice(480, 1234);
  for (std::uint64_t t = 0; t < 5; ++t) ring.on_frame(kNow - 1000 + 20 * t, voice.data(), 480, 1, true);
  ServerOptions options;
  options.now_ms = [] { return kNow; };
  serve_connection(plugin_end, kKey, ring, options, [](auto) { return true; });
  plugin_end.close();
  std::string out = drain->finish();
  ::close(ends[1]);
  check_replies(out);
  return 0;
}
