#pragma once
// The sample community: what the fake panel program serves and what tests that want a
// community that looks real start from. Mod files are generated from (path, offset), so a
// mod of gigabytes needs neither memory nor disk, and the same file has the same digest on
// every start.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_panel.h"

namespace orvex::testing {

// What the sample community looks like.
enum class Scenario {
  sample,        // servers, mods, today's sessions, a checklist
  large_mods,    // the sample plus a mod of several gigabytes
  no_sessions,   // the sample, but nothing is scheduled today (/sessions answers 404)
  staff_asks,    // the sample, and the server list asks for logs and for a launcher update
  markup,        // the sample plus a server whose name is HTML markup with a script handler
  empty,         // a community that publishes nothing yet
  evening,       // the sample with its operation on now, by the clock, and radio transcripts on
};

// "sample", "large-mods", ... ; none for an unknown name.
std::optional<Scenario> scenario_named(std::string_view name);
std::vector<std::string_view> scenario_names();

inline constexpr std::string_view kSampleCommunityName = "Sorvik Test Community";
// The session a sample join link names, and its server.
inline constexpr std::string_view kSampleSessionRemoteId = "op-11";
inline constexpr int64_t kSampleSessionServerId = 1;
// Its page on the community's site, which has a live tracker beside it.
inline constexpr std::string_view kSampleSessionUrl = "https://sorvik.example/sessions/11";
// The Workshop mod (CBA_A3) of the default server, which the sample player has subscribed to.
inline constexpr int64_t kSampleWorkshopModId = 450814997;
// The markup scenario's extra server name: a page that renders it as HTML runs the handler,
// which sets window.orvexMarkupRan.
inline constexpr std::string_view kMarkupServerName = "<img src=x onerror=window.orvexMarkupRan=1> Night Ops";

// `n` bytes of the file at `path` from `offset` on.
void generated_bytes(std::string_view path, uint64_t offset, char* out, size_t n);
// The hexadecimal SHA-256 of the whole generated file.
std::string generated_sha256(std::string_view path, uint64_t size);

// What the sample community says of itself on /info.
nlohmann::json sample_info();

// Fills the panel's records with the scenario, its day and sessions taken from `now` (the
// clock's time when not given).
void fill_sample_community(FakePanel& panel, Scenario scenario = Scenario::sample,
                           std::optional<std::time_t> now = std::nullopt);

}  // namespace orvex::testing
