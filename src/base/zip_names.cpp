#include "base/zip_names.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <utility>

namespace orvex {
namespace {

uint64_t le(std::string_view b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The archive's bytes, read where they are needed.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // `n` bytes from `at`, valid until the next read; none when they aren't all there.
  virtual std::optional<std::string_view> read(uint64_t at, size_t n) = 0;
};

class BufferSource final : public Source {
 public:
  explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  std::optional<std::string_view> read(uint64_t at, size_t n) override {
    if (at > bytes_.size() || bytes_.size() - at < n) return std::nullopt;
    return bytes_.substr(static_cast<size_t>(at), n);
  }

 private:
  std::string_view bytes_;
};

// Reads a window at a time: the directory is walked header by header.
class FileSource final : public Source {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  std::optional<std::string_view> read(uint64_t at, size_t n) override {
    if (at > size_ || size_ - at < n) return std::nullopt;
    if (at >= start_ && at - start_ <= window_.size() && window_.size() - (at - start_) >= n)
      return std::string_view(window_).substr(static_cast<size_t>(at - start_), n);
    size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(n, kWindow), size_ - at));
    window_.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t r = ::pread(fd_, window_.data() + got, want - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // A file that shrank since its size was taken has no such bytes.
    if (got < n) {
      window_.clear();
      return std::nullopt;
    }
    window_.resize(got);
    start_ = at;
    return std::string_view(window_).substr(0, n);
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;
  int fd_;
  uint64_t size_;
  uint64_t start_ = 0;
  std::string window_;
};

// The Info-ZIP Unicode Path field: a version byte, the CRC-32 of the name it stands for, then
// that name in UTF-8.
constexpr uint64_t kUnicodePathField = 0x7075;

// A zip reader's test of a UTF-8 name: looser than the standard (it takes overlong forms and
// surrogates). Readers differ on control characters: older libzip refuses all but tab, CR and
// LF, newer libzip takes them all, a NUL ending the name it shows.
bool utf8_shaped(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 128) continue;
    size_t more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    if (more == 0 || i + more >= s.size()) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += more;
  }
  return true;
}

bool control_character(unsigned char c) { return c < 32 && c != '\r' && c != '\n' && c != '\t'; }

// What a zip reader may give for a central directory entry, even when asked for the raw name:
// the stored name with each NUL shown as a blank, unless the first Unicode Path field among the
// extras is of version 1, carries the CRC-32 of that shown name and a UTF-8 name the reader
// takes. Then that UTF-8 name stands in for it, as common tools mean it to. Where the UTF-8 name
// holds a control character, readers disagree on whether it stands in, so either may be shown
// and the entry's name can't be told.
struct ReaderName {
  std::string stored_shown;
  std::optional<std::string> field;  // the UTF-8 name, where some reader takes it
  bool unclear = false;
};

ReaderName reader_name(std::string_view stored, std::string_view extra) {
  ReaderName out{std::string(stored)};
  for (auto& c : out.stored_shown)
    if (c == '\0') c = ' ';
  while (extra.size() >= 4) {
    uint64_t id = le(extra, 0, 2), size = le(extra, 2, 2);
    if (size > extra.size() - 4) break;
    std::string_view data = extra.substr(4, size);
    extra.remove_prefix(4 + size);
    if (id != kUnicodePathField) continue;
    if (data.size() < 5 || data[0] != 1) break;
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(out.stored_shown.data()),
                        static_cast<uInt>(out.stored_shown.size()));
    std::string_view utf8 = data.substr(5);
    if (le(data, 1, 4) != crc || utf8.empty() || !utf8_shaped(utf8)) break;
    out.field = std::string(utf8);
    out.unclear = std::any_of(utf8.begin(), utf8.end(), [](char c) { return control_character(static_cast<unsigned char>(c)); });
    break;
  }
  return out;
}

// Whether the reader may have shown `expected` for this entry: a name with a NUL reaches it cut
// at the NUL.
bool may_show(const ReaderName& r, const std::string& expected) {
  if (r.field) {
    std::string_view cut(*r.field);
    cut = cut.substr(0, cut.find('\0'));
    if (cut == expected) return true;
    if (!r.unclear) return false;
  }
  return r.stored_shown == expected;
}

// Whether a Unicode Path field holds a NUL, whether or not the reader takes it.
bool utf8_extra_holds_nul(std::string_view extra) {
  while (extra.size() >= 4) {
    uint64_t id = le(extra, 0, 2), size = le(extra, 2, 2);
    if (size > extra.size() - 4) return false;
    std::string_view data = extra.substr(4, size);
    if (id == kUnicodePathField && data.size() > 5 && data.substr(5).find('\0') != std::string_view::npos) return true;
    extra.remove_prefix(4 + size);
  }
  return false;
}

enum class Walk { matched, differs, spent };

// Walks `count` central directory headers from `offset` into `names`, stopping at the first
// whose name isn't the one the zip reader gave. Each header read is taken from `headers_left`.
Walk walk_directory(Source& z, uint64_t offset, uint64_t count, const std::vector<std::string>& seen,
                    uint64_t& headers_left, std::vector<ZipRawName>& names) {
  if (count != seen.size() || offset > z.size()) return Walk::differs;
  names.clear();
  names.reserve(seen.size());
  uint64_t at = offset;
  for (const auto& expected : seen) {
    if (headers_left == 0) return Walk::spent;
    --headers_left;
    auto head = z.read(at, 46);
    if (!head || head->substr(0, 4) != std::string_view("PK\x01\x02", 4)) return Walk::differs;
    size_t name_len = le(*head, 28, 2), extra_len = le(*head, 30, 2), comment_len = le(*head, 32, 2);
    auto rest = z.read(at + 46, name_len + extra_len + comment_len);
    if (!rest) return Walk::differs;
    std::string_view stored = rest->substr(0, name_len), extra = rest->substr(name_len, extra_len);
    ReaderName shown = reader_name(stored, extra);
    if (!may_show(shown, expected)) return Walk::differs;
    ZipRawName entry;
    entry.unclear = shown.unclear || stored.find('\0') != std::string_view::npos || utf8_extra_holds_nul(extra);
    entry.name = shown.field && !shown.unclear ? std::move(*shown.field) : std::string(stored);
    names.push_back(std::move(entry));
    at += 46 + name_len + extra_len + comment_len;
  }
  return Walk::matched;
}

bool same_names(const std::vector<ZipRawName>& a, const std::vector<ZipRawName>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ZipRawName& x, const ZipRawName& y) { return x.name == y.name && x.unclear == y.unclear; });
}

// The bytes at the end where the zip reader looks for end records: the longest comment after
// one, and room for a ZIP64 locator before it.
constexpr uint64_t kEndWindow = 22 + 65535 + 20;

// Read again from the directory whose entries carry the names the reader gave. The reader picks
// one of the directories that the end records in its window lead to by rules of its own, so
// every one of them is read: when two that carry those names hold different raw names (a NUL in
// one where the other has a blank), nobody can say which one the reader took, and there are
// none. The walks read at most two headers per entry and end record, so end records that lead
// into one another's directories can't make them quadratic: such an archive has none either.
std::optional<std::vector<ZipRawName>> central_names(Source& z, const std::vector<std::string>& seen) {
  uint64_t size = z.size();
  if (size < 22) return std::nullopt;
  uint64_t lowest = size > kEndWindow ? size - kEndWindow : 0;
  // A ZIP64 locator lies 20 bytes before its end record.
  uint64_t from = lowest >= 20 ? lowest - 20 : 0;
  auto tail_view = z.read(from, static_cast<size_t>(size - from));
  if (!tail_view) return std::nullopt;
  const std::string tail(*tail_view);
  std::vector<uint64_t> ends;
  for (uint64_t end = lowest; end + 22 <= size; ++end)
    if (std::string_view(tail).substr(static_cast<size_t>(end - from), 4) == std::string_view("PK\x05\x06", 4))
      ends.push_back(end);

  uint64_t headers_left = 2 * (seen.size() + ends.size()) + 16;
  std::set<std::pair<uint64_t, uint64_t>> walked;
  std::optional<std::vector<ZipRawName>> found;
  std::vector<ZipRawName> names;
  // False when the archive is to be refused.
  auto consider = [&](uint64_t offset, uint64_t count) {
    if (!walked.emplace(offset, count).second) return true;
    switch (walk_directory(z, offset, count, seen, headers_left, names)) {
      case Walk::differs: return true;
      case Walk::spent: return false;
      case Walk::matched: break;
    }
    if (!found) {
      found = std::move(names);
      return true;
    }
    return same_names(*found, names);
  };
  for (uint64_t end : ends) {
    auto e = static_cast<size_t>(end - from);
    if (!consider(le(tail, e + 16, 4), le(tail, e + 10, 2))) return std::nullopt;
    // ZIP64: a locator right before the end record points at the larger end record.
    if (e < 20 || std::string_view(tail).substr(e - 20, 4) != std::string_view("PK\x06\x07", 4))
      continue;
    uint64_t record = le(tail, e - 20 + 8, 8);
    if (record > size || size - record < 56) continue;
    auto r = z.read(record, 56);
    if (!r || r->substr(0, 4) != std::string_view("PK\x06\x06", 4)) continue;
    uint64_t directory = le(*r, 48, 8), entries = le(*r, 32, 8);
    if (!consider(directory, entries)) return std::nullopt;
  }
  return found;
}

}  // namespace

std::optional<std::vector<ZipRawName>> zip_raw_names(std::string_view archive, const std::vector<std::string>& shown) {
  BufferSource source(archive);
  return central_names(source, shown);
}

std::optional<std::vector<ZipRawName>> zip_raw_names(int fd, const std::vector<std::string>& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
  FileSource source(fd, static_cast<uint64_t>(st.st_size));
  return central_names(source, shown);
}

}  // namespace orvex
