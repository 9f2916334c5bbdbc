// Memory and time of the Steam file readers on a text of Steam's largest accepted size.
//   steam_bench SHAPE READER   prints: bytes of text, peak bytes above the text, milliseconds
// SHAPE: braces ("{" only), pairs (short quoted pairs), libraries (libraryfolders.vdf's own
// shape, many libraries), escapes (pairs full of backslashes). READER: lookup, libraries,
// loginusers, or tokens_as_strings (a string per token, the form the readers no longer build).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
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
