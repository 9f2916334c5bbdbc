// Prints this run's keyed hash of one name.
#include <cstdio>

#include "base/keyed_hash.h"

int main() {
  std::printf("%016llx\n", static_cast<unsigned long long>(orvex::keyed_hash("addons/a.pbo")));
  return 0;
}
