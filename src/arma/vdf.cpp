#include "arma/vdf.h"

#include "base/text.h"

namespace orvex::arma {

std::vector<VdfToken> tokenize_vdf(std::string_view text) {
  std::vector<VdfToken> out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '{') {
      out.emplace_back("{");
      ++i;
    } else if (c == '}') {
      out.emplace_back("}");
      ++i;
    } else if (c == '"') {
      VdfToken tok = "\"";
      ++i;
      while (i < n && text[i] != '"') {
        if (text[i] == '\\') {
          ++i;
          if (i >= n) break;
        }
        tok += text[i];
        ++i;
      }
      if (i < n) ++i;  // the closing quote
      out.push_back(std::move(tok));
    } else {
      ++i;
    }
  }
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
  std::vector<std::string> stack;
  std::optional<std::string> pending;
  for (const auto& tok : tokenize_vdf(text)) {
    if (is_open_brace(tok)) {
      stack.push_back(pending.value_or(std::string()));
      pending.reset();
    } else if (is_close_brace(tok)) {
      if (!stack.empty()) stack.pop_back();
      pending.reset();
    } else if (!pending) {
      pending = std::string(token_text(tok));
    } else {
      if (stack.size() + 1 == path.size() && vdf_name_equal(*pending, path.back())) {
        bool match = true;
        for (size_t i = 0; i < stack.size() && match; ++i) match = vdf_name_equal(stack[i], path[i]);
        if (match) return std::string(token_text(tok));
      }
      pending.reset();
    }
  }
  return std::nullopt;
}

}  // namespace orvex::arma
