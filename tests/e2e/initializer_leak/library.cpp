// A library that, as GLib does with its first table of quark names, makes a block in its own
// initializer and drops it later.
#include <cstdlib>
#include <cstring>

namespace {
char* volatile table;

__attribute__((constructor)) void make_table() {
  table = static_cast<char*>(std::malloc(16384));
  std::memset(table, 1, 16384);
}
}  // namespace

void drop_table() { table = nullptr; }
