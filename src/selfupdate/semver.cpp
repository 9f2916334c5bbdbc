#include "selfupdate/semver.h"

#include <fmt/format.h>

#include "base/text.h"

namespace orvex::selfupdate {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// The character at `pos` in single quotes: a whole UTF-8 sequence when one starts there.
std::string quoted(std::string_view s, size_t pos) {
  unsigned char u = static_cast<unsigned char>(s[pos]);
  size_t len = u < 0x80 ? 1 : (u >> 5) == 6 ? 2 : (u >> 4) == 14 ? 3 : (u >> 3) == 30 ? 4 : 1;
  std::string_view ch = s.substr(pos, len);
  if (!is_valid_utf8(ch)) return fmt::format("'\\x{:02x}'", u);
  return fmt::format("'{}'", ch);
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Result<uint64_t> number(std::string_view what) {
    if (pos_ >= s_.size()) return fail(fmt::format("unexpected end of input while parsing {}", what));
    if (!is_digit(s_[pos_]))
      return fail(fmt::format("unexpected character {} while parsing {}", quoted(s_, pos_), what));
    size_t start = pos_;
    uint64_t value = 0;
    bool overflow = false;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      unsigned d = static_cast<unsigned>(s_[pos_] - '0');
      if (value > (UINT64_MAX - d) / 10) overflow = true;
      value = value * 10 + d;
      ++pos_;
    }
    if (pos_ - start > 1 && s_[start] == '0') return fail(fmt::format("invalid leading zero in {}", what));
    if (overflow) return fail(fmt::format("value of {} exceeds u64::MAX", what));
    return value;
  }

  Status dot(std::string_view after) {
    if (pos_ >= s_.size()) return fail(fmt::format("unexpected end of input while parsing {}", after));
    if (s_[pos_] != '.') return fail(fmt::format("unexpected character {} after {}", quoted(s_, pos_), after));
    ++pos_;
    return {};
  }

  // Identifiers up to the next "+" (pre-release) or the end.
  Result<std::vector<std::string>> identifiers(std::string_view what, bool pre) {
    std::vector<std::string> out;
    while (true) {
      size_t start = pos_;
      while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
      std::string_view id = s_.substr(start, pos_ - start);
      if (id.empty()) {
        if (pos_ < s_.size() && s_[pos_] != '.' && !(pre && s_[pos_] == '+'))
          return fail(fmt::format("unexpected character {} after {}", quoted(s_, pos_), what));
        return fail(fmt::format("empty identifier segment in {}", what));
      }
      if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
        return fail(fmt::format("invalid leading zero in {}", what));
      out.emplace_back(id);
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return out;
    }
  }

  bool done() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  std::string quoted_here() const { return quoted(s_, pos_); }
  void skip() { ++pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

constexpr std::string_view kMajor = "major version number";
constexpr std::string_view kMinor = "minor version number";
constexpr std::string_view kPatch = "patch version number";
constexpr std::string_view kPre = "pre-release identifier";
constexpr std::string_view kBuild = "build metadata";

// Digits compared by value: fewer significant digits is less, then the text.
int compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_text(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() != b.empty()) return a.empty() ? 1 : -1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool da = all_digits(a[i]), db = all_digits(b[i]);
    int c = 0;
    if (da && db) c = compare_numeric(a[i], b[i]);
    else if (da != db) c = da ? -1 : 1;
    else c = compare_text(a[i], b[i]);
    if (c != 0) return c;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool da = all_digits(a[i]), db = all_digits(b[i]);
    int c = 0;
    if (da && db) {
      std::string_view sa = a[i], sb = b[i];
      size_t za = sa.find_first_not_of('0'), zb = sb.find_first_not_of('0');
      if (za == std::string_view::npos) za = sa.size();
      if (zb == std::string_view::npos) zb = sb.size();
      c = compare_numeric(sa.substr(za), sb.substr(zb));
      if (c == 0 && za != zb) c = za < zb ? -1 : 1;
    } else if (da != db) {
      c = da ? -1 : 1;
    } else {
      c = compare_text(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::string SemVer::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Reader r(text);
  SemVer v;
  auto major = r.number(kMajor);
  if (!major) return fail(std::move(major.error()));
  if (auto d = r.dot(kMajor); !d) return fail(std::move(d.error()));
  auto minor = r.number(kMinor);
  if (!minor) return fail(std::move(minor.error()));
  if (auto d = r.dot(kMinor); !d) return fail(std::move(d.error()));
  auto patch = r.number(kPatch);
  if (!patch) return fail(std::move(patch.error()));
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  std::string_view last = kPatch;
  if (!r.done() && r.peek() == '-') {
    r.skip();
    auto pre = r.identifiers(kPre, true);
    if (!pre) return fail(std::move(pre.error()));
    v.pre = std::move(*pre);
    last = kPre;
  }
  if (!r.done() && r.peek() == '+') {
    r.skip();
    auto build = r.identifiers(kBuild, false);
    if (!build) return fail(std::move(build.error()));
    v.build = std::move(*build);
    last = kBuild;
  }
  if (!r.done()) return fail(fmt::format("unexpected character {} after {}", r.quoted_here(), last));
  return v;
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (int c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

bool is_newer_version(std::string_view a, std::string_view b) {
  auto read = [](std::string_view s) {
    s = trim(s);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return parse_semver(s);
  };
  auto va = read(a);
  auto vb = read(b);
  if (!va || !vb) return false;
  return compare_versions(*va, *vb) > 0;
}

}  // namespace orvex::selfupdate
