#include "eden/line_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace orvex {

LineReader::Outcome LineReader::next(std::string& line, size_t max_length,
                                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  char buf[kBufferSize];
  for (;;) {
    size_t lf = pending_.find('\n', scanned_);
    if (lf != std::string::npos) {
      size_t len = lf;
      if (len > 0 && pending_[len - 1] == '\r') --len;
      if (len > max_length) return Outcome::too_long;
      line.assign(pending_, 0, len);
      pending_.erase(0, lf + 1);
      scanned_ = 0;
      return Outcome::line;
    }
    scanned_ = pending_.size();
    // A CR may still be followed by the LF that ends the line: allow one byte for it.
    if (pending_.size() > max_length + 1) return Outcome::too_long;
    if (ended_) {
      if (pending_.empty()) return Outcome::end;
      size_t len = pending_.size();
      if (len > max_length) return Outcome::too_long;
      line = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      return Outcome::line;
    }
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Outcome::timed_out;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Outcome::error;
      }
      if (r == 0) continue;
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Outcome::error;
    }
    if (n == 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace orvex
