#pragma once
// Mod files served by the fake panel with scripted faults per file, and the bytes each
// request was sent, so a test can prove what was (not) downloaded twice.
//
//   FakePanel panel;
//   FakeModFiles files(panel);                 // declare after the panel
//   files.set_file(7, "addons/a.pbo", bytes, {.close_after = 1000});
//   ... download ...
//   files.requests()                           // range asked, status, bytes sent

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_panel.h"

namespace orvex::testing {

struct FileFaults {
  bool ignore_range = false;             // a ranged request gets 200 and the whole file
  bool always_416 = false;               // every request gets 416
  std::optional<size_t> close_after;     // body bytes per request, then the connection drops
  std::optional<size_t> stall_after;     // body bytes, then silence until release_stalls
  size_t throttle = 0;                   // bytes per second per request, 0 = full speed
  std::optional<size_t> corrupt_at;      // this byte of the file is served flipped
  std::string trailing;                  // served after the file, as if the file were longer
  std::optional<int> unauthorized_after; // requests answered normally, then 401
  int fail_status = 0;                   // the next `fail_times` requests get this status
  int fail_times = 0;
};

struct FileRequest {
  int64_t mod_id = 0;
  std::string path;
  uint64_t range_start = 0;  // 0 without a Range header
  int status = 0;
  uint64_t bytes_sent = 0;   // body bytes handed to the connection
};

class FakeModFiles {
 public:
  explicit FakeModFiles(FakePanel& panel);
  ~FakeModFiles();
  FakeModFiles(const FakeModFiles&) = delete;
  FakeModFiles& operator=(const FakeModFiles&) = delete;

  void set_file(int64_t mod_id, std::string path, std::string bytes, FileFaults faults = {});
  void set_faults(int64_t mod_id, const std::string& path, FileFaults faults);
  // A limit shared by every request at once, bytes per second; 0 lifts it.
  void set_total_throttle(size_t bytes_per_second);
  void release_stalls();

  std::vector<FileRequest> requests() const;
  uint64_t bytes_sent(int64_t mod_id, const std::string& path) const;
  // Waits until `n` requests have stalled (generous limit); false when they didn't.
  bool wait_stalled(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct State;

 private:
  FakePanel& panel_;
  std::shared_ptr<State> state_;
};

}  // namespace orvex::testing
