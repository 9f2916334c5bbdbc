#include "selfupdate/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "selfupdate/release_signature.h"

namespace orvex::selfupdate {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex(const unsigned char* data, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

std::string too_large() { return fmt::format("the update is larger than {} MB", kUpdateSizeCap / (1024 * 1024)); }

void send_progress(UiHost* ui, uint64_t done, uint64_t total) {
  if (!ui) return;
  ui->emit("update-progress", fmt::format(R"({{"done":{},"total":{}}})", done, total));
}

Status fetch(const ApiClient& api, const DownloadRequest& req, std::string_view signed_sha256) {
  net::Request http_req;
  http_req.url = api.base + req.file.url;
  // No time limit of its own: the client's stall limit ends a body that stops arriving.
  auto reply = api.http->send(std::move(http_req));
  if (!reply) return fail(std::move(reply.error()).context(fmt::format("couldn't reach {}", api.base)));
  auto checked = check_response(std::move(*reply), "the launcher update");
  if (!checked) return fail(std::move(checked.error()));
  net::Reply& body = *checked;

  const uint64_t total = body.content_length().value_or(req.file.size);
  if (total > req.size_cap) return fail(too_large());

  // Made new: whatever stands at the name (a link, a FIFO, a hard link to another file) is
  // removed, never written through or waited on.
  auto created = create_fresh_file(req.destination);
  if (!created) return fail(std::move(created.error()).context(fmt::format("can't write {}", req.destination.string())));
  UniqueFd out = std::move(*created);

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("couldn't start SHA-256");
  std::vector<char> buffer(kUpdateReadBuffer, '\0');
  uint64_t done = 0;
  while (true) {
    auto n = body.read(buffer);
    if (!n) return fail(std::move(n.error()).context("downloading the update"));
    if (*n == 0) break;
    done += *n;
    if (done > req.size_cap) return fail(too_large());
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    if (auto w = write_all(out.get(), std::string_view(buffer.data(), *n)); !w) return w;
    send_progress(req.ui, done, total);
  }
  while (::fsync(out.get()) != 0) {
    if (errno != EINTR) return fail(errno_error(errno));
  }
  if (auto c = out.close(); !c) return c;

  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &md_len);
  if (hex(md.data(), md_len) != signed_sha256) return fail("the download doesn't match the signed SHA-256");

  UniqueFd in(::open(req.destination.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return fail(errno_error(errno));
  std::array<char, 4> head{};
  size_t got = 0;
  while (got < head.size()) {
    ssize_t r = ::read(in.get(), head.data() + got, head.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno_error(errno));
    if (r == 0) return fail("failed to fill whole buffer: unexpected end of file");
    got += static_cast<size_t>(r);
  }
  if (std::string_view(head.data(), head.size()) != req.magic) return fail("the download isn't a launcher for this system");
  return {};
}

}  // namespace

Result<SemVer> download_update(const ApiClient& api, const DownloadRequest& req) {
  auto signed_release = verify_release_signature(req.name, req.release_key, req.file.signature.value_or(""));
  if (!signed_release) return fail(std::move(signed_release.error()));
  const std::string signed_version = signed_release->version.text();

  std::string_view listed = req.file.version;
  while (!listed.empty() && listed.front() == 'v') listed.remove_prefix(1);
  if (signed_version != listed)
    return fail(fmt::format("the signature is for version {} but the community serves {}", signed_version,
                            quote_ends(req.file.version)));
  if (!is_newer_version(signed_version, kOwnVersion))
    return fail(fmt::format("version {} isn't newer than this launcher ({})", signed_version, kOwnVersion));

  if (auto fetched = fetch(api, req, signed_release->sha256); !fetched) {
    std::error_code ec;
    std::filesystem::remove(req.destination, ec);
    return fail(std::move(fetched.error()));
  }
  return std::move(signed_release->version);
}

}  // namespace orvex::selfupdate
