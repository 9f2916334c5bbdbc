// Memory and time of the Steam file readers on a text of Steam's largest accepted size.
//   steam_bench SHAPE READER   prints: bytes of text, peak bytes above the text, milliseconds
// SHAPE: braces ("{" only), pairs (short quoted pairs), libraries (libraryfolders.vdf's own
// shape, many libraries), escapes (pairs full of backslashes). READER: lookup, libraries,
// loginusers, the same three as they were before the readers walked views into the text
// (lookup_before, libraries_before, loginusers_before), or tokens_as_strings (a string per
// token, the form the readers no longer build).
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arma/steam.h"
#include "arma/steam_account.h"
#include "arma/vdf.h"

namespace {

using namespace orvex::arma;

std::string make_text(std::string_view shape, size_t size) {
  std::string text;
  text.reserve(size + 256);
  if (shape == "braces") {
    text.assign(size, '{');
  } else if (shape == "pairs") {
    while (text.size() < size) text += "\"a\" \"b\" ";
  } else if (shape == "libraries") {
    text = "\"libraryfolders\"\n{\n";
    for (size_t i = 0; text.size() < size - 64; ++i)
      text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/SteamLibrary" + std::to_string(i) +
              "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"107410\"\t\t\"40000000000\"\n\t\t}\n\t}\n";
    text += "}\n";
  } else if (shape == "escapes") {
    while (text.size() < size) text += "\"a\\\\b\" \"c\\\"d\" ";
  }
  return text;
}

// The readers as they were before: every token copied into its own string (a leading quote
// marks a string), then the blocks' names kept on a stack of strings. Kept here, unchanged but
// for names, so the two can be measured side by side.
namespace before {

using Token = std::string;

bool is_open_brace(const Token& t) { return t == "{"; }
bool is_close_brace(const Token& t) { return t == "}"; }
bool is_string_token(const Token& t) { return !t.empty() && t[0] == '"'; }
std::string_view token_text(const Token& t) { return std::string_view(t).substr(1); }

std::vector<Token> tokenize_vdf(std::string_view text) {
  std::vector<Token> out;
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
      Token tok = "\"";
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

std::vector<LibraryFolder> parse_library_folders(std::string_view text) {
  std::vector<LibraryFolder> out;
  std::vector<std::string> stack;
  std::optional<std::string> pending;
  std::optional<std::string> path;
  std::vector<uint32_t> apps;
  for (const auto& tok : tokenize_vdf(text)) {
    if (is_open_brace(tok)) {
      stack.push_back(pending.value_or(std::string()));
      pending.reset();
    } else if (is_close_brace(tok)) {
      if (stack.empty()) continue;
      bool library_closes = stack.size() == 2;
      stack.pop_back();
      if (!library_closes) continue;
      if (path) out.push_back({*path, apps});
      path.reset();
      apps.clear();
    } else if (!pending) {
      pending = std::string(token_text(tok));
    } else {
      std::string_view value = token_text(tok);
      if (stack.size() == 2 && vdf_name_equal(*pending, "path")) {
        path = std::string(value);
      } else if (stack.size() == 3 && vdf_name_equal(stack[2], "apps")) {
        if (auto id = parse_unsigned(*pending, UINT32_MAX)) apps.push_back(static_cast<uint32_t>(*id));
      }
      pending.reset();
    }
  }
  return out;
}

std::optional<std::string> loginusers_account(std::string_view loginusers_text) {
  auto tokens = tokenize_vdf(loginusers_text);
  long depth = 0;
  std::optional<std::string> current;
  std::optional<std::string> first_valid;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& tok = tokens[i];
    if (is_open_brace(tok)) {
      ++depth;
    } else if (is_close_brace(tok)) {
      --depth;
      if (depth < 2) current.reset();
    } else if (depth == 1) {
      if (i + 1 >= tokens.size()) break;
      if (!is_open_brace(tokens[i + 1])) continue;
      auto id = parse_unsigned(token_text(tok), UINT64_MAX);
      if (id && *id > kSteamIdBase) {
        current = std::to_string(*id);
        if (!first_valid) first_valid = current;
      } else {
        current.reset();
      }
    } else if (depth == 2) {
      if (i + 1 >= tokens.size()) break;
      const auto& next = tokens[i + 1];
      if (!is_string_token(next)) continue;
      ++i;
      if (vdf_name_equal(token_text(tok), "MostRecent") && token_text(next) == "1" && current) return current;
    }
  }
  return first_valid;
}

}  // namespace before

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: steam_bench SHAPE READER\n");
    return 2;
  }
  const std::string_view shape = argv[1], reader = argv[2];
  const std::string text = make_text(shape, kSteamFileLimit);
  // Touch every page of the text so the baseline holds it.
  volatile char sink = 0;
  for (size_t i = 0; i < text.size(); i += 4096) sink = sink + text[i];
  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  size_t answer = 0;
  if (reader == "lookup") {
    answer = vdf_lookup(text, {"libraryfolders", "0", "path"}).value_or("").size();
  } else if (reader == "libraries") {
    answer = parse_library_folders(text).size();
  } else if (reader == "loginusers") {
    answer = loginusers_account(text).value_or("").size();
  } else if (reader == "lookup_before") {
    answer = before::vdf_lookup(text, {"libraryfolders", "0", "path"}).value_or("").size();
  } else if (reader == "libraries_before") {
    answer = before::parse_library_folders(text).size();
  } else if (reader == "loginusers_before") {
    answer = before::loginusers_account(text).value_or("").size();
  } else if (reader == "tokens_as_strings") {
    std::vector<std::string> tokens;
    for (const auto& t : tokenize_vdf(text)) tokens.push_back(t.is_string() ? "\"" + t.text() : std::string(t.raw));
    answer = tokens.size();
  } else {
    std::fprintf(stderr, "unknown reader %s\n", argv[2]);
    return 2;
  }
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long after = peak_kib();
  std::printf("%zu %ld %.1f %zu\n", text.size(), (after - before) * 1024, ms, answer);
  return 0;
}
