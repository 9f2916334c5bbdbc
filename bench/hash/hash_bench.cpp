// Hashes one file through the sync's digest routine and prints the throughput.
//   hash_bench FILE [ROUNDS]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "sync/local_cache.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::filesystem::path file = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::atomic<bool> cancel{false};
  double best = 0;
  std::string digest;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto h = orvex::hash_mod_file(file, cancel);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!h) {
      std::fprintf(stderr, "hashing failed: %s\n", h.error().full_text().c_str());
      return 1;
    }
    digest = *h;
    double mbps = static_cast<double>(std::filesystem::file_size(file)) / secs / 1e6;
    if (mbps > best) best = mbps;
  }
  std::printf("%s  %.1f MB/s\n", digest.c_str(), best);
  return 0;
}
