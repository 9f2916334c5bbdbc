// Runs the launcher's sync engine without a window against one community server and prints
// what it did, one "key value" line each, for the sync benchmark script.
//
//   sync_driver --address URL --server ID --mods-dir DIR [--streams N|auto] [--verify]
//               [--ca FILE] [--token-file FILE] [--cancel-at FRACTION] [--hash-threads N]
//
// --hash-threads sets how many files the checks hash at once, instead of the engine's choice by
// the disk. Besides the run's totals it prints the seconds until the first mod's check began
// (the file lists) and those of the checks.
//
// The token comes from --token-file or ORVEX_TOKEN and is never printed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/api_client.h"
#include "api/servers.h"
#include "base/files.h"
#include "sync/engine.h"
#include "sync/local_cache.h"

namespace {

using namespace orvex;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

struct Args {
  std::string address;
  int64_t server_id = 0;
  fs::path mods_dir;
  StreamsChoice streams;
  bool verify = false;
  std::optional<fs::path> ca;
  std::optional<fs::path> token_file;
  std::optional<double> cancel_at;
  std::optional<unsigned> hash_threads;
};

[[noreturn]] void usage(std::string_view why) {
  fmt::print(stderr, "sync_driver: {}\n", why);
  fmt::print(stderr,
             "usage: sync_driver --address URL --server ID --mods-dir DIR [--streams N|auto] [--verify]\n"
             "                   [--ca FILE] [--token-file FILE] [--cancel-at FRACTION] [--hash-threads N]\n");
  std::exit(2);
}

Args parse_args(int argc, char** argv) {
  Args a;
  bool have_server = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    try {
      if (arg == "--address") a.address = value();
      else if (arg == "--server") a.server_id = std::stoll(value()), have_server = true;
      else if (arg == "--mods-dir") a.mods_dir = value();
      else if (arg == "--ca") a.ca = value();
      else if (arg == "--token-file") a.token_file = value();
      else if (arg == "--verify") a.verify = true;
      else if (arg == "--cancel-at") {
        a.cancel_at = std::stod(value());
        if (!(*a.cancel_at > 0 && *a.cancel_at < 1)) usage("--cancel-at takes a fraction between 0 and 1");
      } else if (arg == "--hash-threads") {
        int n = std::stoi(value());
        if (n < 1 || n > 64) usage("--hash-threads takes 1 to 64");
        a.hash_threads = static_cast<unsigned>(n);
      } else if (arg == "--streams") {
        std::string v = value();
        if (v == "auto") {
          a.streams = StreamsChoice{StreamsChoice::Kind::automatic, 1};
        } else {
          int n = std::stoi(v);
          if (n < 1 || n > 10) usage("--streams takes 1 to 10 or auto");
          a.streams = StreamsChoice{StreamsChoice::Kind::fixed, static_cast<uint8_t>(n)};
        }
      } else {
        usage(fmt::format("unknown option {}", arg));
      }
    } catch (const std::exception&) {
      usage(fmt::format("bad value for {}", arg));
    }
  }
  if (a.address.empty() || !have_server || a.mods_dir.empty()) usage("--address, --server and --mods-dir are needed");
  return a;
}

std::optional<std::string> load_token(const Args& a) {
  std::string token;
  if (a.token_file) {
    auto text = read_file(*a.token_file, 64 << 10);
    if (!text) {
      fmt::print(stderr, "sync_driver: reading the token file: {}\n", text.error().full_text());
      std::exit(1);
    }
    token = std::move(*text);
  } else if (const char* env = std::getenv("ORVEX_TOKEN")) {
    token = env;
  }
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) return std::nullopt;
  return token;
}

double seconds_since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  Args args = parse_args(argc, argv);

  net::ClientOptions options = api_client_options();
  if (args.ca) {
    auto pem = read_file(*args.ca, 1 << 20);
    if (!pem) {
      fmt::print(stderr, "sync_driver: reading the CA file: {}\n", pem.error().full_text());
      return 1;
    }
    options.extra_ca_pem = std::move(*pem);
  }
  auto http = net::HttpClient::create(options);
  if (!http) {
    fmt::print(stderr, "sync_driver: {}\n", http.error().full_text());
    return 1;
  }
  ApiClient api = new_api_client(*http, args.address, load_token(args));

  auto start = Steady::now();
  auto servers = get_servers(api);
  if (!servers) {
    fmt::print(stderr, "sync_driver: {}\n", servers.error().full_text());
    return 1;
  }
  const Server* server = nullptr;
  for (const Server& s : servers->servers)
    if (s.id == args.server_id) server = &s;
  if (!server) {
    fmt::print(stderr, "sync_driver: the community has no server {}\n", args.server_id);
    return 1;
  }
  double list_seconds = seconds_since(start);

  SyncFolders folders{args.mods_dir, {}, false};
  SyncControl control;
  uint64_t emissions = 0;
  std::optional<Steady::time_point> checks_began, checks_ended;
  auto emitter = [&](const SyncProgress& p) {
    ++emissions;
    if (!checks_began && std::ranges::any_of(p.mods, [](const ModProgress& m) { return m.phase == ModPhase::checking; }))
      checks_began = Steady::now();
    if (!checks_ended && p.phase != SyncPhase::checking) checks_ended = Steady::now();
    if (args.cancel_at && p.phase == SyncPhase::downloading && p.bytes_total > 0 &&
        static_cast<double>(p.bytes_done) >= *args.cancel_at * static_cast<double>(p.bytes_total))
      control.cancel = true;
  };
  auto sync_start = Steady::now();
  EngineOptions engine;
  engine.hash_threads = args.hash_threads;
  auto result = run_sync(api, server->id, server->mods, folders, args.verify, args.streams, control, emitter, engine);
  double sync_seconds = seconds_since(sync_start);
  if (!result) {
    fmt::print(stderr, "sync_driver: {}\n", result.error().full_text());
    return 1;
  }

  uint64_t files = 0, files_done = 0, removed = 0, failed = 0;
  for (const ModProgress& m : result->mods) {
    files += m.files_total;
    files_done += m.files_done;
    removed += m.removed;
    if (m.phase == ModPhase::failed) {
      ++failed;
      fmt::print("mod_failed {} {}\n", m.folder, m.error.value_or(""));
    }
  }
  fmt::print("phase {}\n", phase_text(result->phase));
  fmt::print("mods {}\n", result->mods.size());
  fmt::print("mods_failed {}\n", failed);
  fmt::print("files_to_download {}\n", files);
  fmt::print("files_downloaded {}\n", files_done);
  fmt::print("files_removed {}\n", removed);
  fmt::print("bytes_total {}\n", result->bytes_total);
  fmt::print("bytes_done {}\n", result->bytes_done);
  fmt::print("streams {}\n", result->streams);
  if (result->streams_learned) fmt::print("streams_learned {}\n", *result->streams_learned);
  fmt::print("progress_events {}\n", emissions);
  fmt::print("server_list_seconds {:.3f}\n", list_seconds);
  fmt::print("sync_seconds {:.3f}\n", sync_seconds);
  if (checks_began) {
    fmt::print("lists_seconds {:.3f}\n", std::chrono::duration<double>(*checks_began - sync_start).count());
    if (checks_ended)
      fmt::print("check_seconds {:.3f}\n", std::chrono::duration<double>(*checks_ended - *checks_began).count());
  }
  if (result->phase == SyncPhase::done || result->phase == SyncPhase::cancelled) return 0;
  return 1;
}
