#pragma once
// A stand-in for Proton's `proton` script (or any program started in its place): it writes
// how it was started (arguments, working folder, environment, open descriptors) into a record
// file, all at once through a rename, and exits with a chosen code.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex::testing {

struct ProtonRecord {
  std::filesystem::path working_dir;
  std::vector<std::string> args;  // without argv[0]
  std::map<std::string, std::string> env;
  // Descriptor number -> what it points at ("" when it closed before it could be read).
  std::map<int, std::string> fds;

  bool has_env(const std::string& name) const { return env.count(name) != 0; }
};

// Writes an executable script at `script` that records into `record` and exits with
// `exit_code`. The record of a previous start is replaced.
void write_recording_program(const std::filesystem::path& script, const std::filesystem::path& record,
                             int exit_code = 0);

// The record, or none when there is none (yet) or it can't be parsed.
std::optional<ProtonRecord> read_proton_record(const std::filesystem::path& record);

// Waits until the record exists, for at most `limit` (generous: a loaded machine is slow).
std::optional<ProtonRecord> wait_for_proton_record(const std::filesystem::path& record,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace orvex::testing
