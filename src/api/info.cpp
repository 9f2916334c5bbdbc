#include "api/info.h"

#include <fmt/format.h>

namespace orvex {
namespace {

// A described record from an object, or from an array of its values in declaration order.
template <class T>
Status read_record_or_sequence(const json::Value& v, T& out) {
  if (v.type != json::Type::array) return json::read<T>(v, out);
  constexpr auto& fields = json::Record<T>::fields;
  constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  if (v.array.size() != n)
    return fail(fmt::format("invalid length {}, expected {} with {} elements", v.array.size(),
                            json::Record<T>::name, n));
  T result{};
  Status status;
  size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (status) {
            using json::read;
            status = read(v.array[i], result.*(fd.member));
          }
          ++i;
        };
        (one(f), ...);
      },
      fields);
  if (!status) return status;
  out = std::move(result);
  return {};
}

}  // namespace

Status read(const json::Value& v, LauncherFile& out) { return read_record_or_sequence(v, out); }
Status read(const json::Value& v, LauncherBuild& out) { return read_record_or_sequence(v, out); }
Status read(const json::Value& v, Info& out) { return read_record_or_sequence(v, out); }

Status read(const json::Value& v, std::optional<LauncherBuild>& out) {
  LauncherBuild build;
  if (read(v, build)) out = std::move(build);
  else out.reset();
  return {};
}

Result<Info> read_info(std::string_view body) {
  auto v = json::parse(body);
  if (!v) return fail(std::move(v.error()));
  Info info;
  if (auto r = read(*v, info); !r) return fail(std::move(r.error()));
  return info;
}

Result<Info> get_info(const ApiClient& api) {
  auto reply = send_request(api, endpoints::info, {"/info", std::nullopt, 0});
  if (!reply) return fail(std::move(reply.error()));
  auto checked = check_response(std::move(*reply), endpoints::info.what);
  if (!checked) return fail(std::move(checked.error()));
  auto body = read_body(api, endpoints::info, *checked);
  if (!body) return fail(std::move(body.error()));
  return with_context(read_info(*body), "error decoding response body");
}

}  // namespace orvex
