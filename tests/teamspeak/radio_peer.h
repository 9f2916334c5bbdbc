#pragma once
// Test peers for the radio link: a scripted plug-in on a loopback port (each connection served
// in turn by the test's function, on the peer's own thread), a well-behaved fake plug-in that
// records every line, and a clock the test moves by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace orvex::testing {

// Generous: only a broken test waits this long.
inline constexpr int kRadioPeerWaitMs = 10000;

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  ~PeerConnection() { close(); }
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // The next line without its LF; nothing at end of stream or after the long wait.
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto lf = pending_.find('\n'); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      if (fd_ < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kRadioPeerWaitMs) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  void send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Waits until the launcher closes its end (or the long wait passes).
  void wait_closed() {
    char buf[256];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kRadioPeerWaitMs) <= 0) return;
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
    }
  }
  // Ends the peer's sending side and waits for the launcher to close: the launcher reads the
  // end of the stream, never a reset.
  void hang_up() {
    ::shutdown(fd_, SHUT_WR);
    wait_closed();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string pending_;
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(PeerConnection&)> serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPeer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void run() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      PeerConnection connection(fd);
      serve_(connection);
    }
  }

  std::function<void(PeerConnection&)> serve_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Answers the key line and the banner as the real plug-in does.
inline bool plugin_handshake(PeerConnection& c, std::string_view key) {
  auto first = c.read_line();
  if (!first) return false;
  if (*first != "KEY " + std::string(key)) {
    c.send("ERR bad key\n");
    return false;
  }
  c.send("OK\n");
  auto hello = c.read_line();
  if (!hello) return false;
  c.send("ORVEX-RADIO 1 0.2.0\n");
  return true;
}

// A plug-in that accepts its key, answers ARM and DISARM with OK and CUT from the test's
// function, and records every request after the banner.
class FakePlugin {
 public:
  struct Cut {
    uint64_t frames = 0;
    std::vector<int16_t> samples;
  };
  explicit FakePlugin(std::string key)
      : key_(std::move(key)), peer_([this](PeerConnection& c) { serve(c); }) {}

  uint16_t port() const { return peer_.port(); }
  int connections() const { return peer_.connections(); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> lines_starting(std::string_view word) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.starts_with(word)) out.push_back(l);
    return out;
  }
  void clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // The reply line to "ARM {}" (without its LF).
  void set_arm_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    arm_reply_ = std::move(reply);
  }
  void on_cut(std::function<Cut(uint64_t from, uint64_t to)> fn) {
    std::lock_guard lock(mutex_);
    cut_ = std::move(fn);
  }

 private:
  void serve(PeerConnection& c) {
    if (!plugin_handshake(c, key_)) return;
    while (auto line = c.read_line()) {
      std::function<Cut(uint64_t, uint64_t)> cut;
      std::string arm_reply;
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(*line);
        cut = cut_;
        arm_reply = arm_reply_;
      }
      if (line->starts_with("ARM ")) {
        c.send(arm_reply + "\n");
      } else if (*line == "DISARM") {
        c.send("OK\n");
      } else if (line->starts_with("CUT ")) {
        uint64_t from = 0, to = 0;
        std::sscanf(line->c_str(), "CUT %lu %lu", &from, &to);
        Cut answer = cut ? cut(from, to) : Cut{};
        std::string out = "PCM " + std::to_string(answer.samples.size()) + " " + std::to_string(answer.frames) + "\n";
        for (int16_t s : answer.samples) {
          out += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
          out += static_cast<char>(static_cast<uint16_t>(s) >> 8);
        }
        c.send(out);
      } else {
        c.send("ERR unknown request\n");
      }
    }
  }

  std::string key_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::function<Cut(uint64_t, uint64_t)> cut_;
  std::string arm_reply_ = "OK";
  ScriptedPeer peer_;
};

// Wall and monotonic time that move only when the test (or a sleep) moves them.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t wall_ms) : wall_ms_(wall_ms) {}
  Monotonic monotonic_now() override { return Monotonic(std::chrono::milliseconds(mono_ms_.load())); }
  Wall wall_now() override { return Wall(std::chrono::milliseconds(wall_ms_.load())); }
  void sleep_for(std::chrono::nanoseconds d) override {
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    slept_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
  }
  void advance(std::chrono::milliseconds d) {
    wall_ms_ += d.count();
    mono_ms_ += d.count();
  }
  int64_t wall_ms() const { return wall_ms_; }
  const std::vector<std::chrono::milliseconds>& slept() const { return slept_; }

 private:
  std::atomic<int64_t> wall_ms_;
  std::atomic<int64_t> mono_ms_{1'000'000};
  std::vector<std::chrono::milliseconds> slept_;
};

}  // namespace orvex::testing
