#pragma once
// Strict JSON: a parser that keeps what strict readers need (repeated keys, the kind of
// number token), readers driven by a record description, and writers that keep the
// declaration order, compact or in the indented layout of the settings file.

#include <algorithm>
#include <array>
#include <concepts>
#include <memory>
#include <limits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvex::json {

enum class Type { null, boolean, integer, unsigned_integer, floating, string, array, object };

// A parsed JSON value. Objects keep every member in text order, repeats included.
struct Value {
  Type type = Type::null;
  bool boolean = false;
  // One number, as `type` says: a reply of many small values costs mostly the size of Value.
  union {
    int64_t integer = 0;        // Type::integer (negative numbers)
    uint64_t unsigned_integer;  // Type::unsigned_integer (non-negative numbers)
    double floating;            // Type::floating
  };
  std::string string;      // Type::string; for Type::floating the number's own text
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> object;

  // Out of line: clang would otherwise instantiate the members' destructors while Value is
  // still incomplete.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  bool is_null() const { return type == Type::null; }
  bool is_object() const { return type == Type::object; }
  // The last member with this key, or nullptr.
  const Value* find(std::string_view key) const;
};

inline constexpr size_t kMaxDepth = 128;

// While a scope lives, the parses and reads of its thread look at its check every few thousand
// values and end with the cancelled error once it holds, as they do for the scopes around it: a
// file list of a million entries takes seconds to parse and read.
class CancelScope {
 public:
  explicit CancelScope(std::function<bool()> cancelled);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  // Whether the check of a scope of this thread holds.
  static bool requested();

 private:
  std::function<bool()> cancelled_;
  const CancelScope* outer_;
};

// Values read between two looks at the checks.
inline constexpr size_t kCancelStride = 4096;

// A reader's count of values, which looks at the cancel scopes once every kCancelStride values.
class CancelLooks {
 public:
  // Whether a scope's check holds; looked at on every kCancelStride-th call, false on the others.
  bool cancelled() {
    if (++since_ < kCancelStride) return false;
    since_ = 0;
    return CancelScope::requested();
  }

 private:
  size_t since_ = 0;
};

// What parsed values may take in memory for each byte of the text their reader accepts. Records
// take 4 to 8 times their text; a text of small values such as [0,0,...] takes about 50 times.
inline constexpr uint64_t kParsedBytesPerTextByte = 8;
constexpr uint64_t parsed_size_limit(uint64_t text_limit) { return kParsedBytesPerTextByte * text_limit; }
// For the 16 MiB that replies and files read whole are held to by default.
inline constexpr uint64_t kMaxParsedSize = parsed_size_limit(16ull << 20);

// Parses one value: no byte order mark, only JSON white space after the value,
// nesting no deeper than `max_depth`. Parsing stops with an error as soon as the values,
// members and texts built so far take more than `max_parsed_size` bytes.
Result<Value> parse(std::string_view text, size_t max_depth = kMaxDepth,
                    uint64_t max_parsed_size = kMaxParsedSize);

// "invalid type: {what the value is}, expected {expected}"
Error invalid_type(const Value& v, std::string_view expected);
// serde-like description of a value: null, boolean `true`, integer `5`, string "x", ...
std::string describe(const Value& v);

// ---- Writer ----

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null();
  void boolean(bool b);
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void floating(double v);  // non-finite values are written as null
  // Writes a JSON string; bytes that are not UTF-8 become U+FFFD.
  void string(std::string_view s);
  // Appends an already serialised compact JSON value.
  void raw(std::string_view json_text);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object;
    bool empty = true;
  };
  void before_value();
  void newline_indent(size_t depth);

  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  std::vector<Level> stack_;
};

void write_escaped(std::string& out, std::string_view s);
std::string quote(std::string_view s);

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// ---- Record descriptions ----

enum class Presence { required, optional, defaulted };

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class>
inline constexpr bool is_optional_v = false;
template <class U>
inline constexpr bool is_optional_v<std::optional<U>> = true;

// A member; std::optional members may be missing or null, others are required.
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, is_optional_v<M> ? Presence::optional : Presence::required};
}
// A member that keeps its default (the record's default value) when the key is missing.
template <class T, class M>
constexpr Field<T, M> field_default(std::string_view key, M T::*member) {
  return {key, member, Presence::defaulted};
}

// Specialise for a record:
//   template <> struct Record<Player> {
//     static constexpr std::string_view name = "struct Player";
//     static constexpr auto fields = std::make_tuple(field("id", &Player::id), ...);
//   };
template <class T>
struct Record;

template <class T>
concept Described = requires { Record<T>::fields; Record<T>::name; };

// ---- Readers ----

Status read(const Value& v, bool& out);
Status read(const Value& v, std::string& out);
Status read(const Value& v, std::filesystem::path& out);
Status read(const Value& v, Value& out);
Status read_int(const Value& v, int64_t min, uint64_t max, std::string_view type_name,
                uint64_t& raw, bool& negative);

template <std::integral I>
  requires(!std::same_as<I, bool>)
Status read(const Value& v, I& out) {
  constexpr auto name = [] {
    if constexpr (std::is_signed_v<I>) {
      switch (sizeof(I)) { case 1: return "i8"; case 2: return "i16"; case 4: return "i32"; default: return "i64"; }
    } else {
      switch (sizeof(I)) { case 1: return "u8"; case 2: return "u16"; case 4: return "u32"; default: return "u64"; }
    }
  }();
  uint64_t raw;
  bool negative;
  auto r = read_int(v, static_cast<int64_t>(std::numeric_limits<I>::min()),
                    static_cast<uint64_t>(std::numeric_limits<I>::max()), name, raw, negative);
  if (!r) return r;
  out = negative ? static_cast<I>(static_cast<int64_t>(raw)) : static_cast<I>(raw);
  return {};
}

template <class T>
Status read(const Value& v, std::optional<T>& out);
template <class T>
Status read(const Value& v, std::vector<T>& out);
template <class T>
Status read(const Value& v, std::map<std::string, T>& out);
template <Described T>
Status read(const Value& v, T& out);

template <class T>
Status read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read(v, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
Status read(const Value& v, std::vector<T>& out) {
  if (v.type != Type::array) return fail(invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.array.size());
  CancelLooks looks;
  for (const auto& e : v.array) {
    if (looks.cancelled()) return fail(Error::cancelled());
    T item{};
    if (auto r = read(e, item); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// A map: a key repeated in the object keeps its later value.
template <class T>
Status read(const Value& v, std::map<std::string, T>& out) {
  if (v.type != Type::object) return fail(invalid_type(v, "a map"));
  std::map<std::string, T> m;
  CancelLooks looks;
  for (const auto& [k, e] : v.object) {
    if (looks.cancelled()) return fail(Error::cancelled());
    T item{};
    if (auto r = read(e, item); !r) return r;
    m[k] = std::move(item);
  }
  out = std::move(m);
  return {};
}

namespace detail {

template <class T, class Tuple, size_t... I>
Status read_member(T& out, std::string_view key, const Value& v, bool* seen, const Tuple& fields,
                   bool& matched, std::index_sequence<I...>) {
  Status result;
  auto one = [&](const auto& f, bool& was_seen) {
    if (matched || f.key != key) return;
    matched = true;
    if (was_seen) {
      result = fail("duplicate field `" + std::string(key) + "`");
      return;
    }
    was_seen = true;
    result = read(v, out.*(f.member));
  };
  (one(std::get<I>(fields), seen[I]), ...);
  return result;
}

template <class Tuple, size_t... I>
Status check_missing(const bool* seen, const Tuple& fields, std::index_sequence<I...>) {
  Status result;
  auto one = [&](const auto& f, bool was_seen) {
    if (result && !was_seen && f.presence == Presence::required)
      result = fail("missing field `" + std::string(f.key) + "`");
  };
  (one(std::get<I>(fields), seen[I]), ...);
  return result;
}

}  // namespace detail

// Reads a described record: members in any order, exact keys, unknown keys skipped,
// a repeated known key fails, required keys must be there, the rest keep their defaults.
template <Described T>
Status read(const Value& v, T& out) {
  if (v.type != Type::object) return fail(invalid_type(v, Record<T>::name));
  constexpr auto& fields = Record<T>::fields;
  constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  bool seen[n > 0 ? n : 1] = {};
  T result{};
  CancelLooks looks;
  for (const auto& [k, e] : v.object) {
    if (looks.cancelled()) return fail(Error::cancelled());
    bool matched = false;
    auto r = detail::read_member(result, k, e, seen, fields, matched, std::make_index_sequence<n>{});
    if (!r) return r;
  }
  if (auto r = detail::check_missing(seen, fields, std::make_index_sequence<n>{}); !r) return r;
  out = std::move(result);
  return {};
}

// Parses text and reads it as T.
template <class T>
Result<T> parse_as(std::string_view text, uint64_t max_parsed_size = kMaxParsedSize) {
  auto v = parse(text, kMaxDepth, max_parsed_size);
  if (!v) return fail(std::move(v.error()));
  T out{};
  if (auto r = read(*v, out); !r) return fail(std::move(r.error()));
  return out;
}

// ---- Streamed records ----
// A record read straight from its text, with no tree of values in between: reading takes the
// record's own memory, so a file of millions of entries needs no limit but its text limit. The
// rules are those of `read`; a text that breaks several may be refused for another of them.

namespace stream {

// Takes one JSON value event by event: the root value, or the content of an array or object.
class Sink {
 public:
  virtual ~Sink() = default;
  // An object member's name; its value follows.
  virtual Status key(std::string&& name) = 0;
  // A null, boolean, number or string.
  virtual Status scalar(Value&& v) = 0;
  // An array or object opens: the sink of its content.
  virtual Result<std::unique_ptr<Sink>> open(Type container) = 0;
  // The array or object this sink takes has closed.
  virtual Status close() = 0;
};

// Parses one value with the rules of `parse`, handing it to `root` as it goes.
Status parse_into(std::string_view text, Sink& root, size_t max_depth = kMaxDepth);

template <class>
inline constexpr bool is_map_v = false;
template <class U>
inline constexpr bool is_map_v<std::map<std::string, U>> = true;
template <class>
inline constexpr bool is_vector_v = false;
template <class U>
inline constexpr bool is_vector_v<std::vector<U>> = true;

template <class T>
Result<std::unique_ptr<Sink>> open_into(T& target, Type container);

// Members nobody reads.
class Skip final : public Sink {
 public:
  Status key(std::string&&) override { return {}; }
  Status scalar(Value&&) override { return {}; }
  Result<std::unique_ptr<Sink>> open(Type) override { return std::make_unique<Skip>(); }
  Status close() override { return {}; }
};

template <Described T>
class RecordSink final : public Sink {
  static constexpr auto& fields = Record<T>::fields;
  static constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  static constexpr size_t kUnknown = n;
  static constexpr std::array<std::string_view, n> keys =
      std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, fields);

 public:
  explicit RecordSink(T& target) : target_(target) {}

  Status key(std::string&& name) override {
    current_ = static_cast<size_t>(std::find(keys.begin(), keys.end(), name) - keys.begin());
    if (current_ == kUnknown) return {};
    if (seen_[current_]) return fail("duplicate field `" + name + "`");
    seen_[current_] = true;
    return {};
  }
  Status scalar(Value&& v) override {
    if (current_ == kUnknown) return {};
    return with_field(current_, [&](const auto& f) { return read(v, result_.*(f.member)); });
  }
  Result<std::unique_ptr<Sink>> open(Type container) override {
    if (current_ == kUnknown) return std::make_unique<Skip>();
    return with_field(current_, [&](const auto& f) { return open_into(result_.*(f.member), container); });
  }
  Status close() override {
    if (auto r = detail::check_missing(seen_.data(), fields, std::make_index_sequence<n>{}); !r) return r;
    target_ = std::move(result_);
    return {};
  }

 private:
  template <class Fn>
  static auto with_field(size_t index, Fn&& fn) {
    using Out = decltype(fn(std::get<0>(fields)));
    Out out{};
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (out = fn(std::get<I>(fields)), 0) : 0), ...);
    }(std::make_index_sequence<n>{});
    return out;
  }

  T& target_;
  T result_{};
  std::array<bool, n> seen_{};
  size_t current_ = kUnknown;
};

// A key repeated in the object keeps its later value, as `read` does.
template <class U>
class MapSink final : public Sink {
 public:
  explicit MapSink(std::map<std::string, U>& target) : target_(target) {}
  Status key(std::string&& name) override {
    key_ = std::move(name);
    return {};
  }
  Status scalar(Value&& v) override {
    U item{};
    if (auto r = read(v, item); !r) return r;
    items_.insert_or_assign(std::move(key_), std::move(item));
    return {};
  }
  Result<std::unique_ptr<Sink>> open(Type container) override { return open_into(items_[std::move(key_)], container); }
  Status close() override {
    target_ = std::move(items_);
    return {};
  }

 private:
  std::map<std::string, U>& target_;
  std::map<std::string, U> items_;
  std::string key_;
};

// An element's sink writes into the vector's last item, which stays put until the next one.
template <class U>
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<U>& target) : target_(target) {}
  Status key(std::string&&) override { return {}; }
  Status scalar(Value&& v) override { return read(v, items_.emplace_back()); }
  Result<std::unique_ptr<Sink>> open(Type container) override { return open_into(items_.emplace_back(), container); }
  Status close() override {
    target_ = std::move(items_);
    return {};
  }

 private:
  std::vector<U>& target_;
  std::vector<U> items_;
};

template <class T>
class RootSink final : public Sink {
 public:
  explicit RootSink(T& target) : target_(target) {}
  Status key(std::string&&) override { return {}; }
  Status scalar(Value&& v) override { return read(v, target_); }
  Result<std::unique_ptr<Sink>> open(Type container) override { return open_into(target_, container); }
  Status close() override { return {}; }

 private:
  T& target_;
};

template <class T>
Result<std::unique_ptr<Sink>> open_into(T& target, Type container) {
  static_assert(!std::is_same_v<T, Value>, "a streamed record holds no tree of values");
  if constexpr (is_optional_v<T>) {
    return open_into(target.emplace(), container);
  } else if constexpr (Described<T>) {
    if (container == Type::object) return std::make_unique<RecordSink<T>>(target);
  } else if constexpr (is_map_v<T>) {
    if (container == Type::object) return std::make_unique<MapSink<typename T::mapped_type>>(target);
  } else if constexpr (is_vector_v<T>) {
    if (container == Type::array) return std::make_unique<VectorSink<typename T::value_type>>(target);
  }
  // Whatever refuses this kind of container says so in its own words.
  Value empty;
  empty.type = container;
  T unused{};
  auto refused = read(empty, unused);
  return fail(refused ? Error("invalid type") : std::move(refused.error()));
}

}  // namespace stream

// Parses text straight into a T: maps, vectors, optionals, described records and scalars.
template <class T>
Result<T> parse_streamed(std::string_view text) {
  T out{};
  stream::RootSink<T> root(out);
  if (auto r = stream::parse_into(text, root); !r) return fail(std::move(r.error()));
  return out;
}

// ---- Writers ----

Status write(Writer& w, bool v);
// Non-finite values are written as null.
inline Status write(Writer& w, double v) {
  w.floating(v);
  return {};
}
Status write(Writer& w, std::string_view v);
inline Status write(Writer& w, const std::string& v) { return write(w, std::string_view(v)); }
inline Status write(Writer& w, const char* v) { return write(w, std::string_view(v)); }
// Fails with "path contains invalid UTF-8 characters".
Status write(Writer& w, const std::filesystem::path& v);
Status write(Writer& w, const Value& v);

template <std::integral I>
  requires(!std::same_as<I, bool>)
Status write(Writer& w, I v) {
  if constexpr (std::is_signed_v<I>) w.integer(v);
  else w.unsigned_integer(v);
  return {};
}

template <class T>
Status write(Writer& w, const std::optional<T>& v);
template <class T>
Status write(Writer& w, const std::vector<T>& v);
template <class T>
Status write(Writer& w, const std::map<std::string, T>& v);
template <Described T>
Status write(Writer& w, const T& v);

template <class T>
Status write(Writer& w, const std::optional<T>& v) {
  if (!v) {
    w.null();
    return {};
  }
  return write(w, *v);
}

template <class T>
Status write(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v)
    if (auto r = write(w, e); !r) return r;
  w.end_array();
  return {};
}

template <class T>
Status write(Writer& w, const std::map<std::string, T>& v) {
  w.begin_object();
  for (const auto& [k, e] : v) {
    w.key(k);
    if (auto r = write(w, e); !r) return r;
  }
  w.end_object();
  return {};
}

// The members of a described record without the braces, so a view can add keys after them.
template <Described T>
Status write_members(Writer& w, const T& v) {
  Status result;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (!result) return;
          w.key(fd.key);
          result = write(w, v.*(fd.member));
        };
        (one(f), ...);
      },
      Record<T>::fields);
  return result;
}

template <Described T>
Status write(Writer& w, const T& v) {
  w.begin_object();
  if (auto r = write_members(w, v); !r) return r;
  w.end_object();
  return {};
}

// Compact JSON text of a value.
template <class T>
Result<std::string> to_json(const T& v, bool pretty = false) {
  Writer w(pretty);
  if (auto r = write(w, v); !r) return fail(std::move(r.error()));
  return w.take();
}

}  // namespace orvex::json
