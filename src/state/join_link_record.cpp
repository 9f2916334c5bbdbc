#include "state/join_link_record.h"

#include "base/url.h"
#include "base/text.h"

namespace orvex {

std::optional<JoinLink> parse_join_link(std::string_view text) {
  auto url = parse_url(trim(text));
  if (!url || url->scheme != "orvex") return std::nullopt;

  std::string_view target = url->host ? std::string_view(*url->host) : std::string_view(url->path);
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  if (!equals_ignore_ascii_case(target, "join")) return std::nullopt;

  JoinLink link;
  if (url->query) {
    std::string_view query = *url->query;
    size_t start = 0;
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      if (amp == std::string_view::npos) amp = query.size();
      std::string_view pair_text = query.substr(start, amp - start);
      start = amp + 1;
      if (pair_text.empty()) continue;
      size_t eq = pair_text.find('=');
      std::string key = form_decode(pair_text.substr(0, eq));
      std::string raw = eq == std::string_view::npos ? std::string() : form_decode(pair_text.substr(eq + 1));
      std::string value(trim(raw));
      if (value.empty() || value.size() > kMaxJoinValueBytes) continue;
      if (key == "session") link.session = std::move(value);
      else if (key == "server") link.server = std::move(value);
      else if (key == "community") link.community = ascii_lower(value);
    }
  }
  if (!link.session && !link.server) return std::nullopt;
  return link;
}

void write_join_link(const JoinLink& link, std::string& out) {
  json::Writer w;
  w.begin_object();
  for (auto [key, value] : {std::pair{"session", &link.session}, std::pair{"server", &link.server},
                            std::pair{"community", &link.community}}) {
    w.key(key);
    if (*value) w.string(**value);
    else w.null();
  }
  w.end_object();
  out += w.text();
}

std::string join_link_json(const JoinLink& link) {
  std::string out;
  write_join_link(link, out);
  return out;
}

Status read_join_link(const json::Value& v, JoinLink& out) {
  JoinLink link;
  if (v.type == json::Type::array) {
    std::optional<std::string>* slots[] = {&link.session, &link.server, &link.community};
    if (v.array.size() < 3)
      return fail("invalid length " + std::to_string(v.array.size()) + ", expected struct JoinLink with 3 elements");
    if (v.array.size() > 3) return fail("invalid length " + std::to_string(v.array.size()) + ", expected fewer elements in array");
    for (size_t i = 0; i < v.array.size(); ++i)
      if (auto r = json::read(v.array[i], *slots[i]); !r) return r;
    out = std::move(link);
    return {};
  }
  if (v.type != json::Type::object) return fail(json::invalid_type(v, "struct JoinLink"));
  bool seen[3] = {};
  for (const auto& [key, value] : v.object) {
    std::optional<std::string>* slot = nullptr;
    int index = -1;
    if (key == "session") slot = &link.session, index = 0;
    else if (key == "server") slot = &link.server, index = 1;
    else if (key == "community") slot = &link.community, index = 2;
    if (!slot) continue;
    if (seen[index]) return fail("duplicate field `" + key + "`");
    seen[index] = true;
    if (auto r = json::read(value, *slot); !r) return r;
  }
  out = std::move(link);
  return {};
}

}  // namespace orvex
