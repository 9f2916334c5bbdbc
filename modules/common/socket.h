#pragma once
// A small TCP socket for the Windows modules and their native test builds: Winsock on Windows,
// BSD sockets elsewhere. Only what the modules need: loopback listen/accept/connect, timeouts,
// whole writes and one buffered line reader.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::modules {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket s) : s_(s) {}
  Socket(Socket&& o) noexcept : s_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const;
  NativeSocket native() const { return s_; }
  NativeSocket release();
  void close();
  // Wakes a thread blocked in accept or recv on this socket; the socket stays open.
  void shutdown_both();

  // Listens on 127.0.0.1 at the port (0: the system chooses).
  static std::optional<Socket> listen_loopback(std::uint16_t port);
  // A connect to 127.0.0.1 that looks at `stopped` every `step` while it waits, and gives up once
  // it says so: a listener that doesn't take the connection (or Windows trying a refused one
  // again) holds a plain connect for seconds.
  static std::optional<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds step,
                                                const std::function<bool()>& stopped);
  std::optional<std::uint16_t> local_port() const;

  // The next connection; `loopback_peer` tells whether it comes from 127.0.0.0/8.
  std::optional<Socket> accept(bool* loopback_peer);
  // A second, independent handle of the same connection.
  std::optional<Socket> duplicate() const;

  bool set_no_delay();
  bool set_receive_timeout(std::chrono::milliseconds t);
  bool set_send_timeout(std::chrono::milliseconds t);

  // Writes all bytes or fails.
  bool write_all(std::string_view bytes);
  // Reads some bytes: >0 read, 0 end of stream, <0 failure (time-outs included).
  long read_some(char* buf, std::size_t size);
  // Waits until a read would not block: 1 ready, 0 not within the wait, -1 failure.
  int wait_readable(std::chrono::milliseconds wait);

 private:
  NativeSocket s_ = invalid_value();
  static NativeSocket invalid_value();
};

// Starts and ends the platform's socket library for the life of the module (Winsock); a no-op
// elsewhere.
bool start_sockets();
void stop_sockets();

// Reads lines through one buffer so bytes that come with a line are kept for the next.
class LineReader {
 public:
  // `before_read` runs before each read from the socket; false aborts the read as a failure
  // (a stop request, an idle deadline).
  explicit LineReader(Socket& socket, std::function<bool()> before_read = {})
      : socket_(socket), before_read_(std::move(before_read)) {}

  enum class Status { line, end, failed, too_long };
  // Reads up to and including LF; at most `limit` bytes (then the bytes so far count as a line
  // when `cut_long` is set, else too_long). The LF stays in `line`.
  Status read_line(std::string& line, std::size_t limit, bool cut_long);

 private:
  bool fill();
  Socket& socket_;
  std::function<bool()> before_read_;
  char buf_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace orvex::modules
