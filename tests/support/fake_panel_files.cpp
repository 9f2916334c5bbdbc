#include "support/fake_panel_files.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvex::testing {

struct FakeModFiles::State {
  struct Entry {
    std::string bytes;
    FileFaults faults;
    int answered = 0;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable wake;
  std::map<std::pair<int64_t, std::string>, Entry> files;
  std::vector<FileRequest> requests;
  size_t total_rate = 0;
  std::chrono::steady_clock::time_point next_free{};
  uint64_t stall_generation = 0;
  size_t stalled = 0;
  bool stopping = false;

  // Waits `d` or until the files go away; false then.
  bool pause(std::chrono::steady_clock::duration d) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }
  // Reserves a slot of the shared rate for n bytes and waits for it.
  bool take_total(size_t n) {
    std::chrono::steady_clock::time_point until;
    {
      std::lock_guard lock(mutex);
      if (total_rate == 0) return true;
      auto now = std::chrono::steady_clock::now();
      auto start = std::max(now, next_free);
      next_free = start + std::chrono::nanoseconds(static_cast<int64_t>(n * 1e9 / static_cast<double>(total_rate)));
      until = next_free;
    }
    std::unique_lock lock(mutex);
    return !wake.wait_until(lock, until, [&] { return stopping; });
  }
  bool stall(uint64_t generation) {
    std::unique_lock lock(mutex);
    ++stalled;
    wake.notify_all();
    wake.wait(lock, [&] { return stopping || stall_generation != generation; });
    return !stopping;
  }
};

namespace {

std::optional<uint64_t> range_start_of(const std::string& header) {
  if (!header.starts_with("bytes=") || !header.ends_with("-")) return std::nullopt;
  std::string_view n(header.data() + 6, header.size() - 7);
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  if (ec != std::errc() || p != n.data() + n.size()) return std::nullopt;
  return v;
}

}  // namespace

FakeModFiles::FakeModFiles(FakePanel& panel) : panel_(panel), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  FakePanel* p = &panel_;
  panel_.set_hook([weak, p](const httplib::Request& req, httplib::Response& res) -> bool {
    auto st = weak.lock();
    if (!st || req.method != "GET") return false;
    std::string path = req.path;
    std::string prefix = std::string(kApiRoot) + "/mods/";
    if (!path.starts_with(prefix)) return false;
    std::string rest = path.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string::npos || rest.compare(slash, 7, "/files/") != 0) return false;
    int64_t id = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + slash, id);
    if (ec != std::errc() || end != rest.data() + slash) return false;
    std::string file = percent_decode(rest.substr(slash + 7));

    std::string bytes;
    FileFaults faults;
    uint64_t generation;
    size_t index;
    FileRequest rec{id, file, 0, 0, 0};
    std::string range = req.get_header_value("Range");
    if (auto r = range_start_of(range)) rec.range_start = *r;
    {
      std::lock_guard lock(st->mutex);
      auto it = st->files.find({id, file});
      if (it == st->files.end()) return false;
      auto& e = it->second;
      faults = e.faults;
      bytes = e.bytes;
      if (faults.corrupt_at && *faults.corrupt_at < bytes.size()) bytes[*faults.corrupt_at] ^= 0x5a;
      bytes += faults.trailing;
      int answered = e.answered++;
      std::string token;
      if (auto auth = req.get_header_value("Authorization"); auth.starts_with("Bearer ")) token = auth.substr(7);
      if (!p->accepts_token(token) || (faults.unauthorized_after && answered >= *faults.unauthorized_after)) {
        rec.status = 401;
      } else if (e.faults.fail_times > 0) {
        --e.faults.fail_times;
        rec.status = faults.fail_status;
      } else if (faults.always_416) {
        rec.status = 416;
      } else if (!range.empty() && !faults.ignore_range) {
        if (rec.range_start >= bytes.size()) rec.status = 416;
        else rec.status = 206;
      } else {
        rec.status = 200;
      }
      generation = st->stall_generation;
      index = st->requests.size();
      st->requests.push_back(rec);
    }
    res.status = rec.status;
    if (rec.status == 401) {
      res.set_content(R"({"error":"unauthenticated"})", "application/json");
      return true;
    }
    if (rec.status != 200 && rec.status != 206) {
      if (rec.status == 416) res.set_header("Content-Range", "bytes */" + std::to_string(bytes.size()));
      res.set_content(R"({"error":"scripted failure"})", "application/json");
      return true;
    }
    if (rec.status == 206) {
      res.set_header("Content-Range", "bytes " + std::to_string(rec.range_start) + "-" +
                                          std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
      bytes = bytes.substr(rec.range_start);
    }
    auto body = std::make_shared<std::string>(std::move(bytes));
    auto stalled = std::make_shared<bool>(false);
    res.set_content_provider(
        body->size(), "application/octet-stream",
        [weak, body, stalled, faults, generation, index](size_t offset, size_t length, httplib::DataSink& sink) {
          auto s = weak.lock();
          if (!s) return false;
          if (faults.close_after && offset >= *faults.close_after) return false;
          if (faults.stall_after && offset >= *faults.stall_after && !*stalled) {
            *stalled = true;
            if (!s->stall(generation)) return false;
          }
          size_t n = std::min<size_t>(length, 16 * 1024);
          if (faults.close_after) n = std::min(n, *faults.close_after - offset);
          if (faults.stall_after && offset < *faults.stall_after) n = std::min(n, *faults.stall_after - offset);
          if (faults.throttle > 0) {
            n = std::min(n, std::max<size_t>(1, faults.throttle / 20));
            if (!s->pause(std::chrono::nanoseconds(static_cast<int64_t>(n * 1e9 / static_cast<double>(faults.throttle)))))
              return false;
          }
          size_t total;
          {
            std::lock_guard lock(s->mutex);
            total = s->total_rate;
          }
          if (total > 0) {
            n = std::min(n, std::max<size_t>(1, total / 20));
            if (!s->take_total(n)) return false;
          }
          // Counted before the write, so a client that has the bytes always sees them counted.
          {
            std::lock_guard lock(s->mutex);
            s->requests[index].bytes_sent += n;
          }
          if (sink.write(body->data() + offset, n)) return true;
          std::lock_guard lock(s->mutex);
          s->requests[index].bytes_sent -= n;
          return false;
        });
    return true;
  });
}

FakeModFiles::~FakeModFiles() {
  panel_.set_hook({});
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void FakeModFiles::set_file(int64_t mod_id, std::string path, std::string bytes, FileFaults faults) {
  std::lock_guard lock(state_->mutex);
  state_->files[{mod_id, std::move(path)}] = State::Entry{std::move(bytes), std::move(faults), 0};
}

void FakeModFiles::set_faults(int64_t mod_id, const std::string& path, FileFaults faults) {
  std::lock_guard lock(state_->mutex);
  auto& e = state_->files.at({mod_id, path});
  e.faults = std::move(faults);
  e.answered = 0;
}

void FakeModFiles::set_total_throttle(size_t bytes_per_second) {
  std::lock_guard lock(state_->mutex);
  state_->total_rate = bytes_per_second;
}

void FakeModFiles::release_stalls() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->stall_generation;
  }
  state_->wake.notify_all();
}

std::vector<FileRequest> FakeModFiles::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

uint64_t FakeModFiles::bytes_sent(int64_t mod_id, const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  uint64_t total = 0;
  for (const auto& r : state_->requests)
    if (r.mod_id == mod_id && r.path == path) total += r.bytes_sent;
  return total;
}

bool FakeModFiles::wait_stalled(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->wake.wait_for(lock, limit, [&] { return state_->stalled >= n; });
}

}  // namespace orvex::testing
