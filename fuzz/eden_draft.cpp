// Draft scenarios as the community sends them, unpacked into a folder of their own: every file
// lands inside that folder and nothing beside it, no link is made or followed, and the bytes
// written never pass the limit. An entry name the install accepts stays inside its folder, each
// of its names fits the file system and its path fits what Windows can name. A refusal, and any
// quote of the bytes as text, shows nothing that would turn the message around.
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/text.h"
#include "eden/draft.h"
#include "fuzz_target.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kLimit = 1 << 20;
// Room for the folder and the paths below it, small so that inputs reach its edge.
constexpr size_t kRoom = 200;

// The first character of the text, when it is a valid one (a broken sequence shows as U+FFFD).
std::optional<char32_t> first_char(std::string_view s) {
  std::string_view c = orvex::first_chars(s, 1);
  if (c.empty() || !orvex::is_valid_utf8(c)) return std::nullopt;
  auto b = static_cast<unsigned char>(c[0]);
  char32_t cp = c.size() == 1 ? b : b & (0x7F >> c.size());
  for (size_t i = 1; i < c.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(c[i]) & 0x3F);
  return cp;
}

// A quote of the text, as messages show names from outside: nothing in it turns the message
// around, neither of its ends begins with a combining mark, no mark joins an escape, and a quote
// of the whole text reads as the text.
void check_quote(std::string_view text) {
  for (size_t ends : {size_t{2}, orvex::kQuotedEndChars}) {
    std::string quote = orvex::quote_ends(text, ends);
    if (orvex::fuzz::shows_bidi_control(quote)) __builtin_trap();
    auto read = orvex::fuzz::read_quote(quote);
    if (!read) __builtin_trap();
    if (quote.find("\u2026") == std::string::npos && orvex::is_valid_utf8(text) && *read != text) __builtin_trap();
    auto first = first_char(quote);
    if (first && orvex::is_combining_mark(*first)) __builtin_trap();
    // Where the text holds no "…" of its own, the quote's marks where its last end begins.
    if (text.find("\u2026") != std::string_view::npos) continue;
    size_t cut = quote.find("\u2026");
    if (cut == std::string::npos) continue;
    auto after = first_char(std::string_view(quote).substr(cut + 3));
    if (after && orvex::is_combining_mark(*after)) __builtin_trap();
  }
}

void check_name(std::string_view name, bool written = false) {
  auto path = orvex::safe_entry_path(name);
  if (!path) return;
  if (path->starts_with('/') || path->find('\0') != std::string::npos || path->find('\\') != std::string::npos)
    __builtin_trap();
  size_t start = 0;
  while (!path->empty() && start <= path->size()) {
    size_t end = path->find('/', start);
    if (end == std::string::npos) end = path->size();
    auto segment = std::string_view(*path).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") __builtin_trap();
    // Every name of an entry the draft keeps fits the file system.
    if (written && segment.size() > NAME_MAX) __builtin_trap();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "orvex-fuzz-draft-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) __builtin_trap();
    return fs::path(tmpl);
  }();
  auto bytes = orvex::fuzz::text_of(data, size);
  check_name(bytes);
  check_quote(bytes);

  auto draft = orvex::Draft::open(bytes, "op.Altis", kRoom, kLimit);
  // The refusal quotes the entry's name as it was stored.
  if (!draft && orvex::fuzz::shows_bidi_control(draft.error().full_text())) __builtin_trap();
  if (!draft) return 0;
  uint64_t declared = 0;
  for (const auto& entry : draft->entries()) {
    check_name(entry.path, true);
    // The game can name every file: the folder, a backslash and the path fit the room.
    if (orvex::utf16_units("op.Altis\\" + entry.path) > kRoom) __builtin_trap();
    if (orvex::safe_entry_path(entry.path) != entry.path) __builtin_trap();
    declared += entry.size;
  }
  if (declared > kLimit) __builtin_trap();

  const fs::path into = root / "into";
  std::error_code ec;
  fs::remove_all(into, ec);
  fs::create_directory(into);
  auto files = draft->unpack(into);
  uint64_t written = 0, count = 0;
  for (const auto& e : fs::recursive_directory_iterator(into)) {
    auto type = e.symlink_status().type();
    if (type == fs::file_type::regular) {
      written += fs::file_size(e.path());
      ++count;
    } else if (type != fs::file_type::directory) {
      __builtin_trap();
    }
  }
  if (written > kLimit) __builtin_trap();
  if (files && count > *files) __builtin_trap();
  for (const auto& e : fs::directory_iterator(root))
    if (e.path() != into) __builtin_trap();
  fs::remove_all(into, ec);
  return 0;
}
