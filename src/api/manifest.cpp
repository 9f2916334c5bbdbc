#include "api/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace orvex {

namespace {

constexpr uint64_t kMaxSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// A small manifest's fixed costs outweigh its text.
constexpr uint64_t kSmallManifestValues = json::parsed_size_limit(1ull << 20);

Status check_size(uint64_t size, std::string_view record) {
  if (size <= kMaxSize) return {};
  return fail(fmt::format("invalid value: integer `{}`, expected a size up to {} in {}", size, kMaxSize, record));
}

Result<Manifest> manifest_from(const json::Value& value) {
  Manifest m;
  if (auto r = json::read(value, m); !r) return fail(std::move(r.error()));
  if (auto r = check_size(m.size, "struct Manifest"); !r) return fail(std::move(r.error()));
  for (const auto& f : m.files)
    if (auto r = check_size(f.size, "struct ManifestFile"); !r) return fail(std::move(r.error()));
  return m;
}

// The room reading a manifest of `text` bytes takes: the text, and its values at the ratio every
// reply read whole is held to.
uint64_t room_for(uint64_t text) { return text + std::max(json::parsed_size_limit(text), kSmallManifestValues); }

// Reads the body within `limit`, the lease growing ahead of the text. False when the budget has
// no room for it now.
Result<bool> read_within_lease(net::Reply& reply, uint64_t limit, ManifestBudget::Lease& lease, std::string& out) {
  if (auto declared = reply.content_length()) {
    if (*declared > limit) return fail(net::body_too_large_text(limit));
    if (!lease.grow_to(room_for(*declared))) return false;
    out.reserve(*declared);
  } else if (!lease.grow_to(room_for(0))) {
    return false;
  }
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    auto n = reply.read(chunk);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return true;
    if (*n > limit - out.size()) return fail(net::body_too_large_text(limit));
    if (out.size() + *n > out.capacity()) {
      uint64_t next = std::clamp<uint64_t>(2 * out.capacity(), out.size() + *n, limit);
      if (!lease.grow_to(room_for(next))) return false;
      out.reserve(next);
    }
    out.append(chunk.data(), *n);
  }
}

// The values may take what the lease holds beyond the text, in whole MiB so the size text reads
// plainly.
uint64_t values_room(const ManifestBudget::Lease& lease, const std::string& text) {
  uint64_t room = lease.bytes() > text.capacity() ? lease.bytes() - text.capacity() : 0;
  return room >= (1ull << 20) ? room & ~((1ull << 20) - 1) : room;
}

}  // namespace

Result<Manifest> read_manifest(std::string_view text) {
  auto value = json::parse(text, json::kMaxDepth, json::parsed_size_limit(kManifestBodyLimit));
  if (!value) return fail(std::move(value.error()));
  return manifest_from(*value);
}

Result<Manifest> get_mod_manifest(const ApiClient& api, int64_t mod_id) {
  return get_mod_manifest(api, mod_id, shared_manifest_budget(), kNeverCancelled);
}

Result<Manifest> get_mod_manifest(const ApiClient& api, int64_t mod_id, ManifestBudget& budget,
                                  const std::atomic<bool>& cancel) {
  const Endpoint& e = endpoints::mod_manifest;
  ManifestBudget::Lease lease = budget.lease();
  // A list the panel is slow to send must not hold a cancelled run.
  auto cancelled = [&cancel] { return cancel.load(); };
  // The first reply is read only while the budget has room for it at once. Otherwise it is
  // dropped, its room is waited for with nothing held (no connection either) and the list asked
  // for again; a third time with the whole budget, which holds any reply.
  for (int attempt = 0;; ++attempt) {
    std::optional<uint64_t> wanted;
    std::string text;
    {
      auto reply = send_request(api, e, {fmt::format("/mods/{}/manifest", mod_id), std::nullopt, 0, cancelled});
      if (!reply) return fail(std::move(reply.error()));
      auto checked = check_response(std::move(*reply), e.what);
      if (!checked) return fail(std::move(checked.error()));
      auto read = read_within_lease(*checked, e.body_limit, lease, text);
      if (!read) return fail(std::move(read.error()).context("error decoding response body"));
      if (!*read) {
        auto declared = checked->content_length();
        wanted = attempt == 0 && declared ? room_for(*declared) : budget.total();
      }
    }
    if (wanted) {
      text = std::string();
      lease.release();
      auto taken = budget.take(*wanted, cancel);
      if (!taken) return fail(std::move(taken.error()));
      lease = std::move(*taken);
      continue;
    }
    // A list of a million files takes seconds to parse and read into its record.
    json::CancelScope scope(cancelled);
    if (cancelled()) return fail(Error::cancelled());
    auto value = json::parse(text, json::kMaxDepth, values_room(lease, text));
    // The text's room goes to the record made from the values.
    text = std::string();
    if (!value) return fail(std::move(value.error()).context("error decoding response body"));
    auto m = manifest_from(*value);
    if (!m) return fail(std::move(m.error()).context("error decoding response body"));
    return m;
  }
}

}  // namespace orvex
