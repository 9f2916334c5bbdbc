#pragma once
// SHA-256 as lower-case hexadecimal, streamed or at once.

#include <memory>
#include <string>
#include <string_view>

namespace orvex::teamspeak {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace orvex::teamspeak
