#pragma once
// Linking the player's TeamSpeak identity to the community account: the panel's records, its
// five endpoints and the bodies of the page's commands. The launcher keeps nothing of the link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/community_context.h"
#include "base/error.h"
#include "base/json.h"
#include "logs/command_error.h"

namespace orvex::teamspeak {

struct TsLink {
  std::string ts_uid;
  std::string nickname;
  std::string linked_at;
  bool operator==(const TsLink&) const = default;
};

struct TsLinkStatus {
  bool available = false;
  std::optional<TsLink> link;
  bool operator==(const TsLinkStatus&) const = default;
};

struct TsOnlineClient {
  int64_t clid = 0;
  std::string nickname;
  bool operator==(const TsOnlineClient&) const = default;
};

Result<TsLinkStatus> get_teamspeak_link(const ApiClient& api);
Result<std::vector<TsOnlineClient>> get_teamspeak_online(const ApiClient& api);
Status request_teamspeak_link(const ApiClient& api, int64_t clid);
Result<TsLinkStatus> confirm_teamspeak_link(const ApiClient& api, std::string_view code);
Status delete_teamspeak_link(const ApiClient& api);

// {"available":..,"link":null|{"ts_uid","nickname","linked_at"}}
std::string ts_link_status_json(const TsLinkStatus& status);
// [{"clid","nickname"},...]
std::string ts_online_json(const std::vector<TsOnlineClient>& clients);

// The command bodies: the chosen community's client with its sign-in, one request, and a
// forgotten sign-in when the panel answers 401.
CommandResult<TsLinkStatus> ts_link_status_blocking(CommunityContext& community);
CommandResult<std::vector<TsOnlineClient>> ts_online_blocking(CommunityContext& community);
CommandResult<void> ts_send_code_blocking(CommunityContext& community, int64_t clid);
CommandResult<TsLinkStatus> ts_confirm_code_blocking(CommunityContext& community, std::string_view code);
CommandResult<void> ts_unlink_blocking(CommunityContext& community);

}  // namespace orvex::teamspeak

template <>
struct orvex::json::Record<orvex::teamspeak::TsLink> {
  using T = orvex::teamspeak::TsLink;
  static constexpr std::string_view name = "struct TsLink";
  static constexpr auto fields = std::make_tuple(json::field("ts_uid", &T::ts_uid), json::field("nickname", &T::nickname),
                                                 json::field("linked_at", &T::linked_at));
};

template <>
struct orvex::json::Record<orvex::teamspeak::TsLinkStatus> {
  using T = orvex::teamspeak::TsLinkStatus;
  static constexpr std::string_view name = "struct TsLinkStatus";
  static constexpr auto fields = std::make_tuple(json::field("available", &T::available), json::field("link", &T::link));
};

template <>
struct orvex::json::Record<orvex::teamspeak::TsOnlineClient> {
  using T = orvex::teamspeak::TsOnlineClient;
  static constexpr std::string_view name = "struct TsOnlineClient";
  static constexpr auto fields = std::make_tuple(json::field("clid", &T::clid), json::field("nickname", &T::nickname));
};
