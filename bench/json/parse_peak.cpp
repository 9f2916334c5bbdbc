// Parses one JSON file through the strict layer and says what it held, so `time -v` can report
// the peak memory of the parse. LIMIT_MIB replaces the default limit of the parsed size.
//   json_parse_peak FILE [LIMIT_MIB]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"

namespace {

size_t count_values(const orvex::json::Value& v) {
  size_t n = 1;
  for (const auto& e : v.array) n += count_values(e);
  for (const auto& [k, e] : v.object) n += count_values(e);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FILE [LIMIT_MIB]\n", argv[0]);
    return 2;
  }
  uint64_t limit = argc == 3 ? std::strtoull(argv[2], nullptr, 10) << 20 : orvex::json::kMaxParsedSize;
  std::error_code ec;
  auto size = std::filesystem::file_size(argv[1], ec);
  std::ifstream in(argv[1], std::ios::binary);
  if (ec || !in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  // Read to the byte, so the text's own buffer holds no slack.
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  auto v = orvex::json::parse(text, orvex::json::kMaxDepth, limit);
  if (!v) {
    std::printf("refused: %s\n", v.error().full_text().c_str());
    return 0;
  }
  std::printf("parsed: %zu values\n", count_values(*v));
  return 0;
}
