#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace orvex::json {

namespace {
thread_local const CancelScope* innermost_scope = nullptr;
}  // namespace

CancelScope::CancelScope(std::function<bool()> cancelled)
    : cancelled_(std::move(cancelled)), outer_(innermost_scope) {
  innermost_scope = this;
}

CancelScope::~CancelScope() { innermost_scope = outer_; }

bool CancelScope::requested() {
  for (const CancelScope* s = innermost_scope; s; s = s->outer_)
    if (s->cancelled_ && s->cancelled_()) return true;
  return false;
}

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

namespace {

// The library's message ("[json.exception.parse_error.101] parse error at line 1, column 1:
// syntax error while parsing value - invalid literal; last read: 'x'") as a short sentence.
std::string syntax_error_text(std::string_view what) {
  auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
  if (has("unexpected end of input")) return "unexpected end of input";
  if (has("expected end of input")) return "trailing characters";
  if (has("control character")) return "control character in a string";
  if (has("ill-formed UTF-8")) return "invalid UTF-8 in a string";
  if (has("surrogate") || has("\\u")) return "invalid unicode code point";
  if (has("forbidden character after backslash")) return "invalid escape";
  if (has("invalid number") || (has("invalid literal") && has("last read: '-"))) return "invalid number";
  if (has("; expected string literal")) return "expected a key";
  if (has("; expected ':'")) return "expected `:`";
  if (has("; expected '}'")) return "expected `,` or `}`";
  if (has("; expected ']'")) return "expected `,` or `]`";
  return "expected a value";
}

// 1-based line and column of the byte before `position` (the last one read).
std::string at_position(std::string_view text, size_t position) {
  size_t end = std::min(position, text.size());
  size_t line = 1, column = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, std::max<size_t>(column, 1));
}

// The library's versions word an empty text differently, or as if it held something else: an
// empty text (or one that starts with the NUL the library ends it at) is told here.
bool ends_at_once(std::string_view text) { return text.empty() || text.front() == '\0'; }
constexpr std::string_view kEndsAtOnce = "unexpected end of input at line 1, column 1";

// Heap bytes of a string beyond the object itself.
size_t text_bytes(const std::string& s) {
  static const size_t inline_capacity = std::string().capacity();
  return s.capacity() > inline_capacity ? s.capacity() + 1 : 0;
}

// Short texts are copied into a buffer of their own size, so the lexer keeps reusing its buffer
// and no text holds the slack of the lexer's growth; long ones are moved rather than copied.
constexpr size_t kCopiedTextSize = 4096;
std::string take_text(std::string& s) {
  if (s.size() <= kCopiedTextSize) return std::string(s.data(), s.size());
  return std::move(s);
}

// Containers this small are trimmed to their size when they close: a record's members would
// otherwise keep up to half their vector empty.
constexpr size_t kTrimmedContainer = 64;

// The scalar values of nlohmann's SAX events.
Value boolean_value(bool b) {
  Value v;
  v.type = Type::boolean;
  v.boolean = b;
  return v;
}
// Called for literals with a minus sign only: "-0" stays signed, so it is no unsigned integer.
Value integer_value(int64_t n) {
  Value v;
  if (n > 0) {
    v.type = Type::unsigned_integer;
    v.unsigned_integer = static_cast<uint64_t>(n);
  } else {
    v.type = Type::integer;
    v.integer = n;
  }
  return v;
}
Value unsigned_value(uint64_t n) {
  Value v;
  v.type = Type::unsigned_integer;
  v.unsigned_integer = n;
  return v;
}
Value floating_value(double f, const std::string& text) {
  Value v;
  v.type = Type::floating;
  v.floating = f;
  v.string = std::string(text.data(), text.size());
  return v;
}
Value string_value(std::string& s) {
  Value v;
  v.type = Type::string;
  v.string = take_text(s);
  return v;
}

// Builds our Value tree from nlohmann's SAX events, keeping repeated keys and number kinds,
// and counting the bytes the tree takes.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Builder(size_t max_depth, uint64_t max_size) : max_depth_(max_depth), max_size_(max_size) {}

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override { return put(boolean_value(b)); }
  bool number_integer(number_integer_t n) override { return put(integer_value(n)); }
  bool number_unsigned(number_unsigned_t n) override { return put(unsigned_value(n)); }
  bool number_float(number_float_t f, const string_t& s) override { return put(floating_value(f, s)); }
  bool string(string_t& s) override { return put(string_value(s)); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Type::object); }
  bool key(string_t& k) override {
    if (!go_on()) return false;
    auto& members = stack_.back()->object;
    if (!room_for_one(members)) return false;
    members.emplace_back(take_text(k), Value{});
    return charge(text_bytes(members.back().first));
  }
  bool end_object() override {
    trim(stack_.back()->object);
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Type::array); }
  bool end_array() override {
    trim(stack_.back()->array);
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      error_ = syntax_error_text(ex.what());
      error_position_ = position;
    }
    return false;
  }

  Value root;
  std::string error_;
  // Bytes read when a syntax error was found; none for other failures.
  std::optional<size_t> error_position_;
  bool cancelled_ = false;

 private:
  bool fail_with(std::string msg) {
    error_ = std::move(msg);
    return false;
  }
  // False once a cancel scope's check holds, looked at every few thousand values.
  bool go_on() {
    if (looks_.cancelled()) cancelled_ = true;
    return !cancelled_;
  }
  bool charge(uint64_t bytes) {
    size_ += bytes;
    if (size_ <= max_size_) return true;
    uint64_t mib = 1 << 20;
    std::string limit = max_size_ % mib == 0 ? fmt::format("{} MiB", max_size_ / mib) : fmt::format("{} bytes", max_size_);
    return fail_with("too large to read: the values would take more than " + limit + " of memory");
  }
  // Counts a vector's growth before it is made, so the limit also bounds what is allocated.
  template <class Item>
  bool room_for_one(std::vector<Item>& items) {
    if (items.size() < items.capacity()) return true;
    size_t next = std::max<size_t>(4, items.capacity() * 2);
    if (!charge((next - items.capacity()) * sizeof(Item))) return false;
    items.reserve(next);
    return true;
  }
  template <class Item>
  void trim(std::vector<Item>& items) {
    if (items.capacity() == items.size() || items.size() > kTrimmedContainer) return;
    size_ -= (items.capacity() - items.size()) * sizeof(Item);
    items.shrink_to_fit();
  }
  // Where the next value goes, or nullptr past the limit.
  Value* slot() {
    if (stack_.empty()) return charge(sizeof(Value)) ? &root : nullptr;
    Value* parent = stack_.back();
    if (parent->type == Type::array) {
      if (!room_for_one(parent->array)) return nullptr;
      return &parent->array.emplace_back();
    }
    return &parent->object.back().second;
  }
  bool put(Value v) {
    if (!go_on() || !charge(text_bytes(v.string))) return false;
    Value* s = slot();
    if (!s) return false;
    *s = std::move(v);
    return true;
  }
  bool open(Type t) {
    if (!go_on()) return false;
    if (stack_.size() >= max_depth_) return fail_with("recursion limit exceeded");
    Value* s = slot();
    if (!s) return false;
    s->type = t;
    stack_.push_back(s);
    return true;
  }

  size_t max_depth_;
  uint64_t max_size_;
  uint64_t size_ = 0;
  CancelLooks looks_;
  std::vector<Value*> stack_;
};

// Hands nlohmann's SAX events to the sinks of a streamed record.
class StreamDriver final : public nlohmann::json_sax<nlohmann::json> {
 public:
  StreamDriver(stream::Sink& root, size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return go_on() && check(top().scalar(Value{})); }
  bool boolean(bool b) override { return go_on() && check(top().scalar(boolean_value(b))); }
  bool number_integer(number_integer_t n) override { return go_on() && check(top().scalar(integer_value(n))); }
  bool number_unsigned(number_unsigned_t n) override { return go_on() && check(top().scalar(unsigned_value(n))); }
  bool number_float(number_float_t f, const string_t& s) override {
    return go_on() && check(top().scalar(floating_value(f, s)));
  }
  bool string(string_t& s) override { return go_on() && check(top().scalar(string_value(s))); }
  bool binary(binary_t&) override { return fail_with(Error("binary values are not JSON")); }
  bool start_object(std::size_t) override { return open(Type::object); }
  bool key(string_t& k) override { return go_on() && check(top().key(take_text(k))); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Type::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error_) {
      error_ = Error(syntax_error_text(ex.what()));
      error_position_ = position;
    }
    return false;
  }

  std::optional<Error> error_;
  std::optional<size_t> error_position_;

 private:
  stream::Sink& top() { return open_.empty() ? root_ : *open_.back(); }
  bool fail_with(Error e) {
    if (!error_) error_ = std::move(e);
    return false;
  }
  bool check(Status r) { return r ? true : fail_with(std::move(r.error())); }
  // False once a cancel scope's check holds, looked at every few thousand values.
  bool go_on() { return !looks_.cancelled() || fail_with(Error::cancelled()); }
  bool open(Type t) {
    if (!go_on()) return false;
    if (open_.size() >= max_depth_) return fail_with(Error("recursion limit exceeded"));
    auto sink = top().open(t);
    if (!sink) return fail_with(std::move(sink.error()));
    open_.push_back(std::move(*sink));
    return true;
  }
  bool close() {
    Status r = open_.back()->close();
    open_.pop_back();
    return check(std::move(r));
  }

  stream::Sink& root_;
  size_t max_depth_;
  CancelLooks looks_;
  std::vector<std::unique_ptr<stream::Sink>> open_;
};

}  // namespace

Status stream::parse_into(std::string_view text, Sink& root, size_t max_depth) {
  if (text.starts_with("\xEF\xBB\xBF")) return orvex::fail("expected value at the start");
  // The library takes a NUL byte outside a string for the end of the text: a text that is
  // whole before it has trailing characters. Its syntax is checked without building anything.
  if (ends_at_once(text)) return orvex::fail(std::string(kEndsAtOnce));
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    Skip skip;
    if (parse_into(text.substr(0, nul), skip, max_depth)) return orvex::fail("trailing characters at " + at_position(text, nul + 1));
  }
  StreamDriver d(root, max_depth);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &d, nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    if (!d.error_) return orvex::fail("invalid JSON");
    if (!d.error_position_) return orvex::fail(std::move(*d.error_));
    return orvex::fail(d.error_->text() + " at " + at_position(text, *d.error_position_));
  }
  if (nul != std::string_view::npos) return orvex::fail("control character in a string at " + at_position(text, nul + 1));
  return {};
}

const Value* Value::find(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [k, v] : object)
    if (k == key) found = &v;
  return found;
}

Result<Value> parse(std::string_view text, size_t max_depth, uint64_t max_parsed_size) {
  if (text.starts_with("\xEF\xBB\xBF")) return orvex::fail("expected value at the start");
  if (ends_at_once(text)) return orvex::fail(std::string(kEndsAtOnce));
  // The library takes a NUL byte outside a string for the end of the text.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos && parse(text.substr(0, nul), max_depth, max_parsed_size))
    return orvex::fail("trailing characters at " + at_position(text, nul + 1));
  Builder b(max_depth, max_parsed_size);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b,
                                      nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    if (b.cancelled_) return orvex::fail(Error::cancelled());
    if (b.error_.empty()) return orvex::fail("invalid JSON");
    if (!b.error_position_) return orvex::fail(b.error_);
    return orvex::fail(b.error_ + " at " + at_position(text, *b.error_position_));
  }
  if (nul != std::string_view::npos) return orvex::fail("control character in a string at " + at_position(text, nul + 1));
  return std::move(b.root);
}

namespace {

// The characters of a JSON string, escaped as its writer escapes them, without the quotes.
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 15];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type) {
    case Type::null: return "null";
    case Type::boolean: return fmt::format("boolean `{}`", v.boolean);
    case Type::integer: return v.integer == 0 ? "integer `-0`" : fmt::format("integer `{}`", v.integer);
    case Type::unsigned_integer: return fmt::format("integer `{}`", v.unsigned_integer);
    case Type::floating:
      return fmt::format("floating point `{}`", v.string.empty() ? fmt::format("{}", v.floating) : quote_ends(v.string));
    case Type::string: {
      std::string out = "string \"";
      out += quote_ends(is_valid_utf8(v.string) ? v.string : utf8_lossy(v.string), kQuotedEndChars, append_escaped);
      return out + '"';
    }
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Status read(const Value& v, bool& out) {
  if (v.type != Type::boolean) return orvex::fail(invalid_type(v, "a boolean"));
  out = v.boolean;
  return {};
}

Status read(const Value& v, std::string& out) {
  if (v.type != Type::string) return orvex::fail(invalid_type(v, "a string"));
  out = v.string;
  return {};
}

Status read(const Value& v, std::filesystem::path& out) {
  if (v.type != Type::string) return orvex::fail(invalid_type(v, "path string"));
  out = std::filesystem::path(v.string);
  return {};
}

Status read(const Value& v, Value& out) {
  out = v;
  return {};
}

Status read_int(const Value& v, int64_t min, uint64_t max, std::string_view type_name,
                uint64_t& raw, bool& negative) {
  if (v.type == Type::unsigned_integer) {
    if (v.unsigned_integer > max)
      return orvex::fail(fmt::format("invalid value: integer `{}`, expected {}", v.unsigned_integer, type_name));
    raw = v.unsigned_integer;
    negative = false;
    return {};
  }
  if (v.type == Type::integer) {
    // "-0" is a signed zero: no unsigned integer.
    if (v.integer < min || min == 0)
      return orvex::fail(fmt::format("invalid value: {}, expected {}", describe(v), type_name));
    raw = static_cast<uint64_t>(v.integer);
    negative = true;
    return {};
  }
  return orvex::fail(invalid_type(v, type_name));
}

// ---- Writer ----

void write_escaped(std::string& out, std::string_view s) {
  out += '"';
  append_escaped(out, s);
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  write_escaped(out, is_valid_utf8(s) ? std::string(s) : utf8_lossy(s));
  return out;
}

void Writer::newline_indent(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  if (pretty_) newline_indent(stack_.size());
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true});
}

void Writer::end_object() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent(stack_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false});
}

void Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent(stack_.size());
  out_ += ']';
}

void Writer::key(std::string_view k) {
  before_value();
  write_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::unsigned_integer(uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::floating(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  out_ += s;
}

void Writer::string(std::string_view s) {
  before_value();
  if (is_valid_utf8(s)) {
    write_escaped(out_, s);
  } else {
    write_escaped(out_, utf8_lossy(s));
  }
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

Status write(Writer& w, bool v) {
  w.boolean(v);
  return {};
}

Status write(Writer& w, std::string_view v) {
  w.string(v);
  return {};
}

Status write(Writer& w, const std::filesystem::path& v) {
  if (!is_valid_utf8(v.native())) return orvex::fail(std::string(kInvalidPathText));
  w.string(v.native());
  return {};
}

Status write(Writer& w, const Value& v) {
  switch (v.type) {
    case Type::null: w.null(); break;
    case Type::boolean: w.boolean(v.boolean); break;
    case Type::integer: w.integer(v.integer); break;
    case Type::unsigned_integer: w.unsigned_integer(v.unsigned_integer); break;
    case Type::floating: w.floating(v.floating); break;
    case Type::string: w.string(v.string); break;
    case Type::array:
      w.begin_array();
      for (const auto& e : v.array) (void)write(w, e);
      w.end_array();
      break;
    case Type::object:
      w.begin_object();
      for (const auto& [k, e] : v.object) {
        w.key(k);
        (void)write(w, e);
      }
      w.end_object();
      break;
  }
  return {};
}

}  // namespace orvex::json
