// A library that, as GLib does with its first table of quark names, makes a block in its own
// initializer and drops it later.
#include <stdlib.h>
#include <string.h>

static char *volatile table;

__attribute__((constructor)) static void make_table(void) {
  table = malloc(16384);
  memset(table, 1, 16384);
}

void drop_table(void) { table = NULL; }
