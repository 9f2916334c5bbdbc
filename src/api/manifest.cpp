#include "api/manifest.h"

#include <fmt/format.h>

#include <limits>

namespace orvex {

namespace {

constexpr uint64_t kMaxSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

Status check_size(uint64_t size, std::string_view record) {
  if (size <= kMaxSize) return {};
  return fail(fmt::format("invalid value: integer `{}`, expected a size up to {} in {}", size, kMaxSize, record));
}

}  // namespace

Result<Manifest> read_manifest(std::string_view text) {
  auto m = json::parse_as<Manifest>(text, json::parsed_size_limit(kManifestBodyLimit));
  if (!m) return m;
  if (auto r = check_size(m->size, "struct Manifest"); !r) return fail(std::move(r.error()));
  for (const auto& f : m->files)
    if (auto r = check_size(f.size, "struct ManifestFile"); !r) return fail(std::move(r.error()));
  return m;
}

Result<Manifest> get_mod_manifest(const ApiClient& api, int64_t mod_id, std::function<bool()> abort) {
  const Endpoint& e = endpoints::mod_manifest;
  auto reply = send_request(api, e, {fmt::format("/mods/{}/manifest", mod_id), std::nullopt, 0, std::move(abort)});
  if (!reply) return fail(std::move(reply.error()));
  auto checked = check_response(std::move(*reply), e.what);
  if (!checked) return fail(std::move(checked.error()));
  // A mod of many files needs more than an ordinary record's limit.
  auto body = checked->read_all(e.body_limit);
  if (!body) return fail(std::move(body.error()).context("error decoding response body"));
  auto m = read_manifest(*body);
  if (!m) return fail(std::move(m.error()).context("error decoding response body"));
  return m;
}

}  // namespace orvex
