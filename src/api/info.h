#pragma once
// What a community serves about itself (GET /info) and the launcher releases it offers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "base/error.h"
#include "base/json.h"

namespace orvex {

struct LauncherFile {
  std::string kind;
  std::string name;
  std::string url;
  std::string version;
  uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> signature;
};

struct LauncherBuild {
  std::string version;
  std::string page = "/download";
  std::vector<LauncherFile> files;
};

struct Info {
  std::string name;
  bool enabled = false;
  uint32_t api_version = 0;
  std::string orvex_version;
  // Read leniently: a value that is no valid release counts as absent.
  std::optional<LauncherBuild> launcher;
  std::optional<std::string> sso_label;
};

// The reply of check_url.
struct UrlCheck {
  std::string base_url;
  Info info;
};

// Object form, or the values in declaration order as an array of exactly that length.
Status read(const json::Value& v, LauncherFile& out);
Status read(const json::Value& v, LauncherBuild& out);
Status read(const json::Value& v, Info& out);
// The lenient reading of Info's `launcher`: never fails.
Status read(const json::Value& v, std::optional<LauncherBuild>& out);

Result<Info> read_info(std::string_view body);

// GET /info.
Result<Info> get_info(const ApiClient& api);

}  // namespace orvex

template <>
struct orvex::json::Record<orvex::LauncherFile> {
  using T = orvex::LauncherFile;
  static constexpr std::string_view name = "struct LauncherFile";
  static constexpr auto fields = std::make_tuple(
      json::field("kind", &T::kind), json::field("name", &T::name), json::field("url", &T::url),
      json::field_default("version", &T::version), json::field_default("size", &T::size),
      json::field_default("sha256", &T::sha256), json::field_default("signature", &T::signature));
};

template <>
struct orvex::json::Record<orvex::LauncherBuild> {
  using T = orvex::LauncherBuild;
  static constexpr std::string_view name = "struct LauncherBuild";
  static constexpr auto fields = std::make_tuple(json::field("version", &T::version),
                                                 json::field_default("page", &T::page),
                                                 json::field_default("files", &T::files));
};

template <>
struct orvex::json::Record<orvex::Info> {
  using T = orvex::Info;
  static constexpr std::string_view name = "struct Info";
  static constexpr auto fields = std::make_tuple(
      json::field("name", &T::name), json::field("enabled", &T::enabled),
      json::field("api_version", &T::api_version), json::field_default("orvex_version", &T::orvex_version),
      json::field_default("launcher", &T::launcher), json::field_default("sso_label", &T::sso_label));
};

template <>
struct orvex::json::Record<orvex::UrlCheck> {
  using T = orvex::UrlCheck;
  static constexpr std::string_view name = "struct UrlCheck";
  static constexpr auto fields =
      std::make_tuple(json::field("base_url", &T::base_url), json::field("info", &T::info));
};
