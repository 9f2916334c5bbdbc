#pragma once
// Reads LF-ended lines from a socket through a fixed read buffer; longer lines are joined
// from several reads up to a cap.

#include <chrono>
#include <optional>
#include <string>

namespace orvex {

class LineReader {
 public:
  enum class Outcome { line, end, error, too_long, timed_out };

  static constexpr size_t kBufferSize = 8192;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its LF (and a CR before it). Text after the last LF at the end of
  // the stream is a last line. A line longer than `max_length` bytes is refused; with a
  // deadline, a line that hasn't arrived by then is refused too.
  Outcome next(std::string& line, size_t max_length,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  int fd_;
  std::string pending_;
  size_t scanned_ = 0;
  bool ended_ = false;
};

}  // namespace orvex
