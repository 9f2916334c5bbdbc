#include "settings/settings.h"

#include <tuple>
#include <utility>

#include "base/text.h"

namespace orvex {
namespace {

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A path counts as blank when its text (read lossily) is only white space; otherwise it
// stays exactly as given, blanks included.
std::optional<std::filesystem::path> blank_path_absent(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  if (trim(utf8_lossy(p->native())).empty()) return std::nullopt;
  return p;
}

template <class T>
std::optional<T> zero_absent(const std::optional<T>& v) {
  if (v && *v == 0) return std::nullopt;
  return v;
}

}  // namespace

Settings default_settings() { return Settings{}; }

LaunchOptions clean_launch_options(LaunchOptions o) {
  o.unit = trimmed_or_absent(o.unit);
  o.malloc = trimmed_or_absent(o.malloc);
  o.par_file = blank_path_absent(o.par_file);
  o.profiles_dir = blank_path_absent(o.profiles_dir);
  o.cpu_count = zero_absent(o.cpu_count);
  o.max_mem = zero_absent(o.max_mem);
  o.max_vram = zero_absent(o.max_vram);
  if (o.ex_threads && *o.ex_threads > 7) o.ex_threads = 7;
  o.extra = std::string(trim(o.extra));
  return o;
}

Result<Settings> read_settings(const json::Value& v) {
  Settings s;
  if (auto r = json::read(v, s); !r) return fail(std::move(r.error()));
  return s;
}

Result<LaunchOptions> read_launch_options(const json::Value& v) {
  LaunchOptions o;
  if (auto r = json::read(v, o); !r) return fail(std::move(r.error()));
  return o;
}

std::optional<size_t> launch_options_field(std::string_view key) {
  std::optional<size_t> found;
  size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (!found && fd.key == key) found = index;
          ++index;
        };
        (one(f), ...);
      },
      json::Record<LaunchOptions>::fields);
  return found;
}

Status write_settings(json::Writer& w, const Settings& s) { return json::write(w, s); }

Status write_opt_path(json::Writer& w, std::string_view key, const std::optional<std::filesystem::path>& p) {
  if (p && !is_valid_utf8(p->native())) return fail(std::string(json::kInvalidPathText));
  w.key(key);
  if (p) {
    w.string(p->native());
  } else {
    w.null();
  }
  return {};
}

void write_opt_i64(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  w.key(key);
  if (v) {
    w.integer(*v);
  } else {
    w.null();
  }
}

void write_opt_u8(json::Writer& w, std::string_view key, const std::optional<uint8_t>& v) {
  w.key(key);
  if (v) {
    w.unsigned_integer(*v);
  } else {
    w.null();
  }
}

}  // namespace orvex
