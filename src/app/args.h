#pragma once
// The page's command arguments: each read from its camelCase key by the kind it is declared with.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/join_link_record.h"
#include "base/error.h"
#include "base/json.h"
#include "settings/settings.h"

namespace orvex {

enum class ArgKind {
  text,
  optional_text,
  boolean,
  i64,
  optional_i64,
  optional_u8,
  text_list,
  launch_options,
  join_link,
};

// The kind's name in the command contract.
std::string_view arg_kind_name(ArgKind kind);

struct ArgDecl {
  std::string key;
  ArgKind kind;
};

using ArgValue = std::variant<std::string, std::optional<std::string>, bool, int64_t, std::optional<int64_t>,
                              std::optional<uint8_t>, std::vector<std::string>, LaunchOptions, JoinLink>;

// The arguments of one call, read by their declarations.
class ArgValues {
 public:
  void put(std::string key, ArgValue value) { values_.insert_or_assign(std::move(key), std::move(value)); }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  int64_t i64(std::string_view key) const { return get<int64_t>(key); }
  const std::optional<int64_t>& optional_i64(std::string_view key) const { return get<std::optional<int64_t>>(key); }
  const std::optional<uint8_t>& optional_u8(std::string_view key) const { return get<std::optional<uint8_t>>(key); }
  const std::vector<std::string>& text_list(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  const LaunchOptions& launch_options(std::string_view key) const { return get<LaunchOptions>(key); }
  const JoinLink& join_link(std::string_view key) const { return get<JoinLink>(key); }

 private:
  template <class T>
  const T& get(std::string_view key) const {
    // A key the command did not declare is a fault in the command's code.
    return std::get<T>(values_.at(std::string(key)));
  }
  std::map<std::string, ArgValue> values_;
};

// Reads the declared arguments in order; the first failure ends the read with the plain text
// "invalid args `{key}` for command `{command}`: {reason}".
std::expected<ArgValues, std::string> read_args(std::string_view command, const std::vector<ArgDecl>& decls,
                                                const json::Value& args);

}  // namespace orvex
