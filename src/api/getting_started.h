#pragma once
// The community's Getting started checklist (GET and POST /me/getting-started) and the four
// local facts the launcher reports to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "base/error.h"
#include "base/json.h"

namespace orvex {

struct GettingStarted {
  // The community's own shape, passed on without being read.
  std::optional<json::Value> checklist;
  std::optional<int64_t> training_server_id;
};

struct ChecklistChecks {
  bool arma = false;
  bool mods = false;
  bool teamspeak = false;
  bool radio_plugin = false;
};

Result<GettingStarted> read_getting_started(std::string_view body);

// {"checks":{...}} with the four facts in ascending order of their names.
std::string checklist_report_body(const ChecklistChecks& checks);

// Without checks it asks (GET); with checks it reports them (POST). A 404 is an empty
// checklist.
Result<GettingStarted> fetch_getting_started(const ApiClient& api, const std::optional<ChecklistChecks>& checks);

// The page's copy: {"checklist","training_server_id"}, the checklist's object keys sorted.
std::string getting_started_json(const GettingStarted& record);

}  // namespace orvex

template <>
struct orvex::json::Record<orvex::GettingStarted> {
  using T = orvex::GettingStarted;
  static constexpr std::string_view name = "struct GettingStarted";
  static constexpr auto fields = std::make_tuple(json::field("checklist", &T::checklist),
                                                 json::field("training_server_id", &T::training_server_id));
};
