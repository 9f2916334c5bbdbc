#pragma once
// The join-link record (orvex://join?session=…&server=…&community=…), its parser and its JSON forms.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvex {

struct JoinLink {
  std::optional<std::string> session;
  std::optional<std::string> server;
  // Lower-cased (ASCII).
  std::optional<std::string> community;

  bool operator==(const JoinLink&) const = default;
};

inline constexpr size_t kMaxJoinValueBytes = 200;

// None unless the text is a join link with a session or a server.
std::optional<JoinLink> parse_join_link(std::string_view text);

// Appends the compact JSON form {"session","server","community"} (strings or null).
void write_join_link(const JoinLink& link, std::string& out);
std::string join_link_json(const JoinLink& link);

// The reader of the page's `link` argument: an object with three optional keys (unknown keys
// skipped, a repeated key refused), or an array of the three values in that order.
Status read_join_link(const json::Value& v, JoinLink& out);

}  // namespace orvex
