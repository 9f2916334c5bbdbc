#include "shell/page_files.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/url.h"

namespace orvex::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Directives in text order, each with its sources.
using Policy = std::vector<std::pair<std::string, std::vector<std::string>>>;

Policy parse_policy(std::string_view text) {
  Policy out;
  while (!text.empty()) {
    auto semi = text.find(';');
    std::string_view directive = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    std::vector<std::string> words;
    size_t i = 0;
    while (i < directive.size()) {
      while (i < directive.size() && directive[i] == ' ') ++i;
      size_t start = i;
      while (i < directive.size() && directive[i] != ' ') ++i;
      if (i > start) words.emplace_back(directive.substr(start, i - start));
    }
    if (words.empty()) continue;
    std::string name = std::move(words.front());
    words.erase(words.begin());
    out.emplace_back(std::move(name), std::move(words));
  }
  return out;
}

std::string write_policy(const Policy& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += ' ' + s;
  }
  return out;
}

}  // namespace

std::optional<std::string> unpack(const PageFile& file) {
  std::string out;
  out.resize(file.original_size);
  size_t size = out.size();
  if (BrotliDecoderDecompress(file.size, file.data, &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.original_size)
    return std::nullopt;
  return out;
}

std::string policy_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string decode_request_path(std::string_view path) { return utf8_lossy(percent_decode(path)); }

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},       {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},    {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},        {".json", "application/json"}, {".wasm", "application/wasm"},
      {".txt", "text/plain"},      {".map", "application/json"},
  };
  std::string lower = ascii_lower(path);
  for (const auto& [ext, type] : kTypes)
    if (ends_with(lower, ext)) return std::string(type);
  return "application/octet-stream";
}

PageTable::PageTable(std::span<const PageFile> files, std::string base_policy)
    : files_(files.begin(), files.end()), base_policy_(std::move(base_policy)) {
  std::sort(files_.begin(), files_.end(),
            [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
  for (const auto& f : files_) {
    if (!ends_with(ascii_lower(f.path), ".js") && !ends_with(ascii_lower(f.path), ".mjs")) continue;
    if (auto bytes = unpack(f)) script_hashes_.push_back(policy_hash(*bytes));
  }
}

std::optional<std::string> PageTable::get(std::string_view path) const {
  const PageFile* f = find(path);
  if (!f) return std::nullopt;
  return unpack(*f);
}

const PageFile* PageTable::find(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const PageFile& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

std::string PageTable::html_policy() const {
  Policy policy = parse_policy(base_policy_);
  if (script_hashes_.empty()) return write_policy(policy);
  auto it = std::find_if(policy.begin(), policy.end(),
                         [](const auto& d) { return d.first == "script-src"; });
  if (it == policy.end()) {
    policy.emplace_back("script-src", std::vector<std::string>{});
    it = std::prev(policy.end());
  }
  auto& sources = it->second;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
    sources.push_back("'self'");
  for (const auto& h : script_hashes_) sources.push_back(h);
  return write_policy(policy);
}

std::optional<PageAnswer> PageTable::serve(std::string_view request_path) const {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = decode_request_path(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  std::optional<std::string> bytes;
  std::string_view key;
  for (const auto& c : candidates) {
    if ((bytes = get(c))) {
      key = c;
      break;
    }
  }
  if (!bytes) return std::nullopt;

  PageAnswer answer;
  answer.key = std::string(key);
  answer.content_type = content_type_for(key);
  if (ends_with(key, ".html")) {
    answer.body = utf8_lossy(*bytes);
    answer.policy = html_policy();
  } else {
    answer.body = std::move(*bytes);
  }
  return answer;
}

}  // namespace orvex::shell
