#include "arma/command_line.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "arma/steam.h"
#include "base/text.h"

namespace orvex::arma {
namespace {

// The launcher sets these itself; the player's words must not change them.
constexpr std::array<std::string_view, 5> kReservedPrefixes = {"-connect=", "-port=", "-password=", "-mod=",
                                                               "-name="};

bool reserved(std::string_view word) {
  std::string lower = ascii_lower(word);
  for (auto prefix : kReservedPrefixes)
    if (std::string_view(lower).starts_with(prefix)) return true;
  return false;
}

// Length of the run of white space at the start of `s` (0 when it starts with anything else).
size_t white_space_run(std::string_view s) { return s.size() - trim_start(s).size(); }

}  // namespace

std::vector<std::string> launch_option_args(const LaunchOptions& o) {
  std::vector<std::string> out;
  if (o.skip_logos) {
    out.emplace_back("-noSplash");
    out.emplace_back("-skipIntro");
  }
  auto flag = [&](bool set, const char* arg) {
    if (set) out.emplace_back(arg);
  };
  flag(o.window, "-window");
  flag(o.empty_world, "-world=empty");
  flag(o.show_script_errors, "-showScriptErrors");
  flag(o.no_pause, "-noPause");
  flag(o.check_signatures, "-checkSignatures");
  flag(o.enable_ht, "-enableHT");
  flag(o.huge_pages, "-hugePages");
  flag(o.file_patching, "-filePatching");
  flag(o.no_logs, "-noLogs");
  auto text = [&](const auto& value, std::string_view name) {
    if (value) out.push_back(fmt::format("{}{}", name, *value));
  };
  auto path = [&](const std::optional<std::filesystem::path>& value, std::string_view name) {
    if (value) out.push_back(std::string(name) + value->native());
  };
  text(o.unit, "-unit=");
  path(o.par_file, "-par=");
  text(o.cpu_count, "-cpuCount=");
  if (o.ex_threads) out.push_back(fmt::format("-exThreads={}", static_cast<unsigned>(*o.ex_threads)));
  text(o.malloc, "-malloc=");
  text(o.max_mem, "-maxMem=");
  text(o.max_vram, "-maxVRAM=");
  path(o.profiles_dir, "-profiles=");
  return out;
}

std::vector<std::string> split_extra_args(const LaunchOptions& options) {
  std::string_view text = options.extra;
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (size_t run = white_space_run(text.substr(i)); run > 0) {
      if (quoted) {
        word.append(text.substr(i, run));
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
      i += run;
      continue;
    }
    word.push_back(text[i]);
    ++i;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> arma_command_args(const Server& server, const std::vector<std::string>& mod_folders,
                                           const std::optional<std::string>& profile, bool connect,
                                           const LaunchOptions& options) {
  std::vector<std::string> args = launch_option_args(options);
  if (connect) {
    args.push_back("-connect=" + server.host);
    args.push_back(fmt::format("-port={}", server.port));
  }
  if (profile) {
    std::string_view name = trim(*profile);
    if (!name.empty()) args.push_back("-name=" + std::string(name));
  }
  if (connect && server.password && !server.password->empty()) args.push_back("-password=" + *server.password);

  std::vector<std::string_view> mods;
  for (const Dlc& dlc : server.creator_dlcs) mods.push_back(dlc.folder);
  for (const std::string& folder : mod_folders) mods.push_back(folder);
  if (!mods.empty()) args.push_back(fmt::format("-mod={}", fmt::join(mods, ";")));

  for (std::string& word : split_extra_args(options))
    if (!reserved(word)) args.push_back(std::move(word));
  return args;
}

Result<LaunchCommand> battleye_wrap(const std::filesystem::path& arma_exe, bool battleye,
                                    std::vector<std::string> args) {
  if (!battleye) return LaunchCommand{arma_exe, std::move(args)};
  std::filesystem::path launcher = arma_exe.parent_path() / kBattlEyeLauncher;
  if (!arma::is_regular_file(launcher))
    return fail(fmt::format("this server uses BattlEye, but {} is missing; verify Arma 3's files in Steam",
                            utf8_lossy(launcher.native())));
  std::string exe_name = arma_exe.has_filename() ? utf8_lossy(arma_exe.filename().native()) : "arma3_x64.exe";
  std::vector<std::string> wrapped = {"2", "1", "1", "-exe", std::move(exe_name)};
  for (std::string& a : args) wrapped.push_back(std::move(a));
  return LaunchCommand{std::move(launcher), std::move(wrapped)};
}

std::string display_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i].starts_with("-password=") ? std::string(kMaskedPassword) : args[i];
  }
  return out;
}

}  // namespace orvex::arma
