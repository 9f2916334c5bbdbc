// Hashes one file through the sync's digest routine and prints the throughput. With
// --read-block it hashes through a plain EVP loop reading that many bytes at a time instead,
// to tell the read size's share from the digest's.
//   hash_bench FILE [ROUNDS]
//   hash_bench --read-block BYTES FILE [ROUNDS]
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/local_cache.h"

namespace {

std::optional<std::string> plain_evp(const char* path, size_t block) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned char> buffer(block);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), block)) > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  size_t block = 0;
  if (argc > 2 && std::strcmp(argv[1], "--read-block") == 0) {
    block = std::strtoull(argv[2], nullptr, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--read-block BYTES] FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::filesystem::path file = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::atomic<bool> cancel{false};
  double best = 0;
  std::string digest;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (block > 0) {
      auto h = plain_evp(argv[1], block);
      if (!h) {
        std::fprintf(stderr, "hashing failed\n");
        return 1;
      }
      digest = *h;
    } else {
      auto h = orvex::hash_mod_file(file, cancel);
      if (!h) {
        std::fprintf(stderr, "hashing failed: %s\n", h.error().full_text().c_str());
        return 1;
      }
      digest = *h;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double mbps = static_cast<double>(std::filesystem::file_size(file)) / secs / 1e6;
    if (mbps > best) best = mbps;
  }
  std::printf("%s  %.1f MB/s\n", digest.c_str(), best);
  return 0;
}
