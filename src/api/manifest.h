#pragma once
// A mod's file list as the community serves it at GET /mods/{id}/manifest.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/manifest_budget.h"
#include "base/error.h"
#include "base/json.h"

namespace orvex {

struct ManifestFile {
  std::string path;  // inside the mod's folder, "/"-separated, as the community writes it
  uint64_t size = 0;
  std::string sha256;  // hexadecimal, in the community's letter case
};

struct Manifest {
  int64_t id = 0;
  std::string name;
  std::string folder;
  std::string version;
  uint64_t size = 0;
  std::vector<ManifestFile> files;
};

// Reads a manifest body, held to the parsed size of the manifest's own reply limit. Sizes above
// 2^63-1 are refused: byte counts of a whole mod must still add up and file offsets must fit the
// file calls.
Result<Manifest> read_manifest(std::string_view text);

// Fetches and reads one mod's manifest; the unauthorized error comes back as such. The text and
// its parsed values take their room from the shared budget, the values at most eight times the
// text (or what a whole budget leaves beside it): a list past that fails with the size text.
Result<Manifest> get_mod_manifest(const ApiClient& api, int64_t mod_id);
// The same with a budget of the caller's; `cancel` ends a wait for room, for the reply or for its
// body with the cancelled error.
Result<Manifest> get_mod_manifest(const ApiClient& api, int64_t mod_id, ManifestBudget& budget,
                                  const std::atomic<bool>& cancel);

namespace json {
template <>
struct Record<ManifestFile> {
  static constexpr std::string_view name = "struct ManifestFile";
  static constexpr auto fields = std::make_tuple(field("path", &ManifestFile::path), field("size", &ManifestFile::size),
                                                 field("sha256", &ManifestFile::sha256));
};
template <>
struct Record<Manifest> {
  static constexpr std::string_view name = "struct Manifest";
  static constexpr auto fields =
      std::make_tuple(field("id", &Manifest::id), field_default("name", &Manifest::name),
                      field("folder", &Manifest::folder), field("version", &Manifest::version),
                      field("size", &Manifest::size), field("files", &Manifest::files));
};
}  // namespace json

}  // namespace orvex
