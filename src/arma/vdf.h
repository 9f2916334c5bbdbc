#pragma once
// Valve's VDF text: quoted strings and braces, everything else skipped. Read only.
// Tokens are views into the text: reading a file costs little more than the file itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::arma {

enum class VdfKind : uint8_t { string, open_brace, close_brace };

struct VdfToken {
  VdfKind kind = VdfKind::string;
  // A string's characters between its quotes as written, escapes unresolved; the brace itself
  // for a brace. A view into the text the token was read from.
  std::string_view raw;
  // The string holds a backslash, so its text differs from `raw`.
  bool escaped = false;

  bool is_string() const { return kind == VdfKind::string; }
  bool is_open_brace() const { return kind == VdfKind::open_brace; }
  bool is_close_brace() const { return kind == VdfKind::close_brace; }
  // A string's text: each backslash takes the next character literally, a last one is dropped.
  std::string text() const;
  bool text_equals(std::string_view s) const;
  // Compared as block names and keys are: ASCII letters without regard to case.
  bool name_equals(std::string_view name) const;
};

// One pass over a text, one token at a time; it keeps nothing but its place.
class VdfReader {
 public:
  explicit VdfReader(std::string_view text) : text_(text) {}
  std::optional<VdfToken> next();
  // The token next() would give, without taking it.
  std::optional<VdfToken> peek() const {
    VdfReader copy = *this;
    return copy.next();
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Every token of the text, in order. Never fails; a backslash in a string takes the next
// character literally.
std::vector<VdfToken> tokenize_vdf(std::string_view text);

// Names compare equal when they match byte for byte after mapping A-Z onto a-z.
bool vdf_name_equal(std::string_view a, std::string_view b);

// The value of the first pair whose enclosing block names and key match the path (outermost
// block first, the key last); none for a block, another depth or an empty path.
std::optional<std::string> vdf_lookup(std::string_view text, const std::vector<std::string_view>& path);

}  // namespace orvex::arma
