#include "arma/profiles.h"

#include <dirent.h>
#include <glib.h>

#include <algorithm>
#include <memory>

#include "arma/steam.h"
#include "base/text.h"

template <>
struct orvex::json::Record<orvex::arma::Profile> {
  using T = orvex::arma::Profile;
  static constexpr std::string_view name = "struct Profile";
  static constexpr auto fields = std::make_tuple(
      json::field("name", &T::name), json::field("path", &T::path), json::field("default", &T::is_default));
};

namespace orvex::arma {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unicode_lower(const std::string& s) {
  gchar* lowered = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
  if (!lowered) return s;
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// A folder by the entry's own type: a link to a folder does not count.
bool entry_is_folder(const dirent& e, const std::filesystem::path& full) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_UNKNOWN) return false;
  return arma::is_directory_no_follow(full);
}

}  // namespace

std::string decode_profile_name(std::string_view folder_name) {
  std::string text = utf8_lossy(folder_name);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::optional<std::string> other_profile_name(std::string_view folder_name) {
  std::string name = decode_profile_name(folder_name);
  if (trim(name).empty() || has_control_character(name)) return std::nullopt;
  return name;
}

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

void sort_profiles_by_name(std::vector<Profile>& profiles) {
  std::vector<std::pair<std::string, Profile>> keyed;
  keyed.reserve(profiles.size());
  for (auto& p : profiles) keyed.emplace_back(unicode_lower(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Bytes compare unsigned, as UTF-8 order requires.
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  });
  profiles.clear();
  for (auto& [key, p] : keyed) profiles.push_back(std::move(p));
}

std::vector<Profile> profiles_in_documents(const std::filesystem::path& documents, std::string_view default_name) {
  std::vector<Profile> out;
  std::filesystem::path own = documents / "Arma 3";
  if (arma::is_directory(own) && !trim(default_name).empty()) out.push_back({std::string(default_name), own, true});

  std::vector<Profile> others;
  std::filesystem::path others_dir = documents / "Arma 3 - Other Profiles";
  if (!others_dir.native().empty() && !contains_nul(others_dir.native())) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(others_dir.c_str()), ::closedir);
    while (dir) {
      dirent* e = ::readdir(dir.get());
      if (!e) break;
      std::string_view raw = e->d_name;
      if (raw == "." || raw == "..") continue;
      std::filesystem::path full = others_dir / std::string(raw);
      if (!entry_is_folder(*e, full)) continue;
      auto decoded = other_profile_name(raw);
      if (!decoded) continue;
      std::string& name = *decoded;
      bool taken = std::any_of(out.begin(), out.end(),
                               [&](const Profile& p) { return equals_ignore_ascii_case(p.name, name); });
      if (taken) continue;
      others.push_back({std::move(name), std::move(full), false});
    }
  }
  sort_profiles_by_name(others);
  for (auto& p : others) out.push_back(std::move(p));
  return out;
}

Status write_profiles(json::Writer& w, const std::vector<Profile>& profiles) {
  return json::write(w, profiles);
}

}  // namespace orvex::arma
