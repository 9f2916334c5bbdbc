// Drops the library's block made in its initializer; with --leak, also drops one of its own.
#include <stdlib.h>
#include <string.h>

void drop_table(void);

__attribute__((noinline)) static void leak(void) {
  char *volatile block = malloc(64);
  memset(block, 1, 64);
  block = NULL;
}

int main(int argc, char **argv) {
  drop_table();
  if (argc > 1 && strcmp(argv[1], "--leak") == 0) leak();
  return 0;
}
