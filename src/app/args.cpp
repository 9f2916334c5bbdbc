#include "app/args.h"

#include <fmt/format.h>

namespace orvex {
namespace {

template <class T>
std::expected<ArgValue, std::string> read_as(const json::Value& v) {
  T out{};
  if (auto r = json::read(v, out); !r) return std::unexpected(r.error().full_text());
  return ArgValue(std::move(out));
}

bool is_optional(ArgKind kind) {
  return kind == ArgKind::optional_text || kind == ArgKind::optional_i64 || kind == ArgKind::optional_u8;
}

ArgValue absent(ArgKind kind) {
  switch (kind) {
    case ArgKind::optional_i64: return std::optional<int64_t>{};
    case ArgKind::optional_u8: return std::optional<uint8_t>{};
    default: return std::optional<std::string>{};
  }
}

std::expected<ArgValue, std::string> read_value(ArgKind kind, const json::Value& v) {
  switch (kind) {
    case ArgKind::text: return read_as<std::string>(v);
    case ArgKind::optional_text: return read_as<std::optional<std::string>>(v);
    case ArgKind::boolean: return read_as<bool>(v);
    case ArgKind::i64: return read_as<int64_t>(v);
    case ArgKind::optional_i64: return read_as<std::optional<int64_t>>(v);
    case ArgKind::optional_u8: return read_as<std::optional<uint8_t>>(v);
    case ArgKind::text_list: return read_as<std::vector<std::string>>(v);
    case ArgKind::launch_options: {
      auto r = read_launch_options(v);
      if (!r) return std::unexpected(r.error().full_text());
      return ArgValue(std::move(*r));
    }
    case ArgKind::join_link: {
      JoinLink link;
      if (auto r = read_join_link(v, link); !r) return std::unexpected(r.error().full_text());
      return ArgValue(std::move(link));
    }
  }
  return std::unexpected(std::string("unknown argument kind"));
}

}  // namespace

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text: return "text";
    case ArgKind::optional_text: return "optional_text";
    case ArgKind::boolean: return "boolean";
    case ArgKind::i64: return "i64";
    case ArgKind::optional_i64: return "optional_i64";
    case ArgKind::optional_u8: return "optional_u8";
    case ArgKind::text_list: return "text_list";
    case ArgKind::launch_options: return "launch_options";
    case ArgKind::join_link: return "join_link";
  }
  return "?";
}

std::expected<ArgValues, std::string> read_args(std::string_view command, const std::vector<ArgDecl>& decls,
                                                const json::Value& args) {
  ArgValues values;
  for (const auto& decl : decls) {
    const json::Value* v = args.is_object() ? args.find(decl.key) : nullptr;
    if (!v) {
      if (is_optional(decl.kind)) {
        values.put(decl.key, absent(decl.kind));
        continue;
      }
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                         decl.key, command, command, decl.key));
    }
    auto value = read_value(decl.kind, *v);
    if (!value)
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", decl.key, command, value.error()));
    values.put(decl.key, std::move(*value));
  }
  return values;
}

}  // namespace orvex
