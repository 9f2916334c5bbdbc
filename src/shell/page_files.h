#pragma once
// The page's files stored inside the program, and how a request of the page finds one.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::shell {

// One stored file: its bytes compressed with Brotli.
struct PageFile {
  std::string_view path;  // "/index.html", "/assets/index-abc.js", ...
  const unsigned char* data;
  size_t size;           // stored (compressed) bytes
  size_t original_size;  // bytes after decompression

  std::string_view stored() const { return {reinterpret_cast<const char*>(data), size}; }
};

// The file's bytes, or none when the stored bytes don't decompress to the recorded size.
std::optional<std::string> unpack(const PageFile& file);

// The files made from ui/dist at build time.
std::span<const PageFile> embedded_page_files();

// The security policy of the page; HTML answers get it with script-src added.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; connect-src ipc:";

struct PageAnswer {
  std::string key;  // the stored path that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;  // Content-Security-Policy, HTML answers only
};

class PageTable {
 public:
  explicit PageTable(std::span<const PageFile> files,
                     std::string base_policy = std::string(kPagePolicy));

  // Exact lookup of a stored path (leading '/').
  const PageFile* find(std::string_view path) const;
  // The uncompressed bytes of a stored path; none when missing or damaged.
  std::optional<std::string> get(std::string_view path) const;
  // "'sha256-…'" of every script file, in path order.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // The answer to a request path of the page, after the fallbacks; none when even the
  // entry page is missing.
  std::optional<PageAnswer> serve(std::string_view request_path) const;
  // The configured policy with script-src 'self' and the script hashes.
  std::string html_policy() const;

 private:
  std::vector<PageFile> files_;  // sorted by path
  std::string base_policy_;
  std::vector<std::string> script_hashes_;
};

// Percent escapes decoded; bytes that are not UTF-8 become U+FFFD.
std::string decode_request_path(std::string_view path);
std::string content_type_for(std::string_view path);
// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string policy_hash(std::string_view bytes);

}  // namespace orvex::shell
