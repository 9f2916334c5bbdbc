// Drops the library's block made in its initializer; with --leak, also drops one of its own.
#include <cstdlib>
#include <cstring>
#include <string_view>

void drop_table();

namespace {
__attribute__((noinline)) void leak() {
  char* volatile block = static_cast<char*>(std::malloc(64));
  std::memset(block, 1, 64);
  block = nullptr;
}
}  // namespace

int main(int argc, char** argv) {
  drop_table();
  if (argc > 1 && std::string_view(argv[1]) == "--leak") leak();
  return 0;
}
