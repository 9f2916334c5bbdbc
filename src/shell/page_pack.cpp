// Build tool: packs every file below a folder, Brotli-compressed, into a C++ source.
//   orvex_page_pack <folder> <output.cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvex_page_pack <folder> <output.cpp>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::ostringstream body, table;
  size_t i = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "orvex_page_pack: cannot read %s\n", file.c_str());
      return 1;
    }
    std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
    size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                               &packed_size, packed.data())) {
      std::fprintf(stderr, "orvex_page_pack: cannot compress %s\n", file.c_str());
      return 1;
    }
    body << "const unsigned char file" << i << "[] = {";
    for (size_t k = 0; k < packed_size; ++k)
      body << (k % 20 == 0 ? "\n" : "") << unsigned(packed[k]) << ',';
    body << "};\n";
    std::string path = "/" + fs::relative(file, root).generic_string();
    std::string quoted;
    for (char c : path) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    table << "    {\"" << quoted << "\", file" << i << ", " << packed_size << ", " << bytes.size()
          << "},\n";
    ++i;
  }

  const fs::path out = argv[2];
  const fs::path temp = out.string() + ".tmp";
  {
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    o << "// Generated from " << root.generic_string() << "; do not edit.\n"
      << "#include \"shell/page_files.h\"\n\nnamespace orvex::shell {\nnamespace {\n"
      << body.str() << "\nconst PageFile kFiles[] = {\n"
      << table.str() << "};\n}  // namespace\n\n"
      << "std::span<const PageFile> embedded_page_files() { return kFiles; }\n\n}  // namespace "
         "orvex::shell\n";
    if (!o) {
      std::fprintf(stderr, "orvex_page_pack: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  fs::rename(temp, out);
  return 0;
}
