#pragma once
// Errors are values: a message with a chain of context texts, outermost first.

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex {

// Kinds that callers anywhere recognise, whatever context was added around them.
enum class ErrorKind { other, unauthorized, cancelled };

inline constexpr std::string_view kUnauthorizedText =
    "your sign-in has expired or was revoked; sign in again";
inline constexpr std::string_view kCancelledText = "cancelled";

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
      : chain_{std::move(message)}, kind_(kind) {}

  static Error unauthorized() { return Error(std::string(kUnauthorizedText), ErrorKind::unauthorized); }
  static Error cancelled() { return Error(std::string(kCancelledText), ErrorKind::cancelled); }

  // Wraps the error in a context text, which becomes its new outermost message.
  Error& context(std::string text) & {
    chain_.insert(chain_.begin(), std::move(text));
    return *this;
  }
  Error&& context(std::string text) && {
    chain_.insert(chain_.begin(), std::move(text));
    return std::move(*this);
  }

  // The outermost message only.
  const std::string& text() const { return chain_.front(); }
  // Outermost first, the root cause last.
  const std::vector<std::string>& chain() const { return chain_; }
  // The whole chain joined by ": ".
  std::string full_text() const;

  ErrorKind kind() const { return kind_; }
  bool is_unauthorized() const { return kind_ == ErrorKind::unauthorized; }
  bool is_cancelled() const { return kind_ == ErrorKind::cancelled; }

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_;
};

template <class T = void>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Adds a context text to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> r, std::string text) {
  if (!r) r.error().context(std::move(text));
  return r;
}

// An error from errno, with the system's description.
Error errno_error(int err);
Error errno_error(int err, std::string_view what);

// The cancel flag of a call nobody cancels.
inline const std::atomic<bool> kNeverCancelled{false};

}  // namespace orvex
