#include "arma/vdf.h"

#include "base/text.h"

namespace orvex::arma {

std::string VdfToken::text() const {
  if (!escaped) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && ++i == raw.size()) break;
    out += raw[i];
  }
  return out;
}

bool VdfToken::text_equals(std::string_view s) const { return escaped ? text() == s : raw == s; }

bool VdfToken::name_equals(std::string_view name) const {
  return escaped ? vdf_name_equal(text(), name) : vdf_name_equal(raw, name);
}

std::optional<VdfToken> VdfReader::next() {
  const size_t n = text_.size();
  while (pos_ < n) {
    const char c = text_[pos_];
    if (c == '{' || c == '}') {
      VdfToken tok{c == '{' ? VdfKind::open_brace : VdfKind::close_brace, text_.substr(pos_, 1), false};
      ++pos_;
      return tok;
    }
    ++pos_;
    if (c != '"') continue;
    const size_t start = pos_;
    bool escaped = false;
    while (pos_ < n && text_[pos_] != '"') {
      if (text_[pos_] == '\\') {
        escaped = true;
        pos_ = pos_ + 1 < n ? pos_ + 2 : n;
      } else {
        ++pos_;
      }
    }
    VdfToken tok{VdfKind::string, text_.substr(start, pos_ - start), escaped};
    if (pos_ < n) ++pos_;  // the closing quote
    return tok;
  }
  return std::nullopt;
}

std::vector<VdfToken> tokenize_vdf(std::string_view text) {
  std::vector<VdfToken> out;
  VdfReader reader(text);
  while (auto tok = reader.next()) out.push_back(*tok);
  return out;
}

bool vdf_name_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<std::string> vdf_lookup(std::string_view text, const std::vector<std::string_view>& path) {
  if (path.empty()) return std::nullopt;
  const size_t blocks = path.size() - 1;
  // How many blocks are open, and how many of them, from the outside, carry the path's names:
  // the names themselves need not be kept.
  size_t depth = 0;
  size_t matched = 0;
  std::optional<VdfToken> pending;
  VdfReader reader(text);
  while (auto tok = reader.next()) {
    if (tok->is_open_brace()) {
      if (matched == depth && depth < blocks &&
          (pending ? pending->name_equals(path[depth]) : path[depth].empty()))
        ++matched;
      ++depth;
      pending.reset();
    } else if (tok->is_close_brace()) {
      if (depth > 0) {
        --depth;
        if (matched > depth) matched = depth;
      }
      pending.reset();
    } else if (!pending) {
      pending = tok;
    } else {
      if (depth == blocks && matched == depth && pending->name_equals(path.back())) return tok->text();
      pending.reset();
    }
  }
  return std::nullopt;
}

}  // namespace orvex::arma
