// Steam's texts: the VDF tokenizer and lookup, the library list, the login users, the registry,
// Steam's config.vdf and a Proton prefix's config_info. The readers walk views into the text
// and keep only depths; each is held against the plain reading that keeps a string per token
// and the names of every open block.
#include <string>
#include <vector>

#include "arma/steam.h"
#include "arma/steam_account.h"
#include "arma/vdf.h"
#include "base/text.h"
#include "fuzz_target.h"
#include "proton/discovery.h"

namespace {

using namespace orvex;
using namespace orvex::arma;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A string token is its text after a quote as a marker; a brace is itself.
std::vector<std::string> plain_tokens(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    char c = text[i++];
    if (c == '{' || c == '}') {
      out.emplace_back(1, c);
    } else if (c == '"') {
      std::string tok = "\"";
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && ++i >= text.size()) break;
        tok += text[i++];
      }
      if (i < text.size()) ++i;
      out.push_back(std::move(tok));
    }
  }
  return out;
}

std::optional<std::string> plain_lookup(const std::vector<std::string>& tokens, const std::vector<std::string_view>& path) {
  if (path.empty()) return std::nullopt;
  std::vector<std::string> stack;
  std::optional<std::string> pending;
  for (const auto& tok : tokens) {
    if (tok == "{") {
      stack.push_back(pending.value_or(""));
      pending.reset();
    } else if (tok == "}") {
      if (!stack.empty()) stack.pop_back();
      pending.reset();
    } else if (!pending) {
      pending = tok.substr(1);
    } else {
      if (stack.size() + 1 == path.size() && vdf_name_equal(*pending, path.back())) {
        bool match = true;
        for (size_t i = 0; i < stack.size() && match; ++i) match = vdf_name_equal(stack[i], path[i]);
        if (match) return tok.substr(1);
      }
      pending.reset();
    }
  }
  return std::nullopt;
}

std::vector<LibraryFolder> plain_libraries(const std::vector<std::string>& tokens) {
  std::vector<LibraryFolder> out;
  std::vector<std::string> stack;
  std::optional<std::string> pending, path;
  std::vector<uint32_t> apps;
  for (const auto& tok : tokens) {
    if (tok == "{") {
      stack.push_back(pending.value_or(""));
      pending.reset();
    } else if (tok == "}") {
      if (stack.empty()) continue;
      bool closes = stack.size() == 2;
      stack.pop_back();
      if (!closes) continue;
      if (path) out.push_back({*path, apps});
      path.reset();
      apps.clear();
    } else if (!pending) {
      pending = tok.substr(1);
    } else {
      if (stack.size() == 2 && vdf_name_equal(*pending, "path")) path = tok.substr(1);
      else if (stack.size() == 3 && vdf_name_equal(stack[2], "apps"))
        if (auto id = parse_unsigned(*pending, UINT32_MAX)) apps.push_back(static_cast<uint32_t>(*id));
      pending.reset();
    }
  }
  return out;
}

std::optional<std::string> plain_loginusers(const std::vector<std::string>& tokens) {
  long depth = 0;
  std::optional<std::string> current, first;
  auto is_string = [](const std::string& t) { return !t.empty() && t[0] == '"'; };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& tok = tokens[i];
    if (tok == "{") {
      ++depth;
    } else if (tok == "}") {
      if (--depth < 2) current.reset();
    } else if (depth == 1) {
      if (i + 1 >= tokens.size()) break;
      if (tokens[i + 1] != "{") continue;
      auto id = parse_unsigned(std::string_view(tok).substr(1), UINT64_MAX);
      if (id && *id > kSteamIdBase) {
        current = std::to_string(*id);
        if (!first) first = current;
      } else {
        current.reset();
      }
    } else if (depth == 2) {
      if (i + 1 >= tokens.size()) break;
      if (!is_string(tokens[i + 1])) continue;
      const auto& next = tokens[++i];
      if (vdf_name_equal(std::string_view(tok).substr(1), "MostRecent") && next == "\"1" && current) return current;
    }
  }
  return first;
}

std::string vdf_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Steam's own shape of the file.
std::string library_file(const std::vector<LibraryFolder>& libraries) {
  std::string out = "\"libraryfolders\"\n{\n";
  for (size_t i = 0; i < libraries.size(); ++i) {
    out += vdf_quoted(std::to_string(i)) + "\n{\n" + vdf_quoted("path") + " " + vdf_quoted(libraries[i].path) + "\n" +
           vdf_quoted("apps") + "\n{\n";
    for (uint32_t app : libraries[i].apps) out += vdf_quoted(std::to_string(app)) + " " + vdf_quoted("1") + "\n";
    out += "}\n}\n";
  }
  return out + "}\n";
}

bool plain_decimal_above_base(const std::string& id) {
  auto n = parse_unsigned(id, UINT64_MAX);
  return n && *n > kSteamIdBase && std::to_string(*n) == id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::text_of(data, size);
  const auto plain = plain_tokens(text);

  const auto tokens = tokenize_vdf(text);
  check(tokens.size() == plain.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    check(t.raw.data() >= text.data() && t.raw.data() + t.raw.size() <= text.data() + text.size());
    check((t.is_string() ? "\"" + t.text() : std::string(t.raw)) == plain[i]);
  }

  // The input's own first names as a path reach its pairs, besides the paths Steam's files use.
  std::vector<std::string> own;
  for (const auto& t : plain)
    if (t.size() > 0 && t[0] == '"' && own.size() < 3) own.push_back(t.substr(1));
  std::vector<std::vector<std::string_view>> paths = {
      {"libraryfolders", "0", "path"}, {"users"}, {"a"}, {"", "k"},
      {"InstallConfigStore", "Software", "Valve", "Steam", "CompatToolMapping", "107410", "name"}};
  for (size_t n = 1; n <= own.size(); ++n) paths.emplace_back(own.begin(), own.begin() + n);
  for (const auto& path : paths) check(vdf_lookup(text, path) == plain_lookup(plain, path));

  const auto libraries = parse_library_folders(text);
  check(libraries == plain_libraries(plain));
  check(parse_library_folders(library_file(libraries)) == libraries);

  auto account = loginusers_account(text);
  check(account == plain_loginusers(plain));
  if (account) check(plain_decimal_above_base(*account));
  if (auto user = registry_active_user(text)) check(plain_decimal_above_base(*user));
  if (auto pid = registry_active_pid(text)) check(*pid != 0);
  if (auto tool = proton::compat_tool_for_arma(text)) check(!tool->empty());

  auto [version, folder] = proton::parse_config_info(text);
  if (version) check(!version->empty() && trim(*version) == *version && version->find('\n') == std::string::npos);
  if (folder) {
    const std::string& f = folder->native();
    check(f.find('\n') == std::string::npos && trim_start(f) == f);
    check(text.find(f + "/files/") != std::string_view::npos || text.find(f + "/dist/") != std::string_view::npos);
  }
  return 0;
}
