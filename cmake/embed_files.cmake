# cmake -DROOT=<folder> -DOUT=<file.cpp> -P embed_files.cmake
# Writes a C++ source holding every file below ROOT as a byte array.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "alignas(16) const unsigned char file${i}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"/${rel}\", file${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from ${ROOT}; do not edit.
#include \"shell/page_files.h\"

namespace orvex::shell {
namespace {
${body}
const PageFile kFiles[] = {
${table}};
}  // namespace

std::span<const PageFile> embedded_page_files() { return kFiles; }

}  // namespace orvex::shell
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
