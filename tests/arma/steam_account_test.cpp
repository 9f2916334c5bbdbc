#include "arma/steam_account.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "arma/steam.h"
#include "support/fake_steam.h"
#include "support/scratch_dir.h"

namespace orvex::arma {
namespace {

using testing::put_file;
using testing::ScratchDir;

std::string registry(std::string_view pid, std::string_view user) {
  return "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n"
         "\t\t\t\t{\n\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"pid\"\t\t\"" +
         std::string(pid) + "\"\n\t\t\t\t\t\t\"ActiveUser\"\t\t\"" + std::string(user) +
         "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// A process id that surely names no process: a child that has ended and been reaped.
uint32_t reaped_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status;
  ::waitpid(pid, &status, 0);
  return static_cast<uint32_t>(pid);
}

// A folder standing in for /proc, with processes of the given names.
fs::path fake_proc(const ScratchDir& d, std::vector<std::pair<std::string, std::string>> procs) {
  fs::path proc = d / "proc";
  fs::create_directories(proc);
  for (auto& [pid, comm] : procs) put_file(proc / pid / "comm", comm);
  return proc;
}

TEST(RegistryValues, PidAndUser) {
  struct Case {
    std::string pid, user;
    std::optional<uint32_t> want_pid;
    std::optional<std::string> want_user;
  } cases[] = {
      {"1234", "39924294", 1234u, "76561198000190022"},
      {"0", "0", std::nullopt, std::nullopt},
      {" +77 ", "4294967295", 77u, "76561202255233023"},
      {"-1", "-1", std::nullopt, std::nullopt},
      {"12a", "x", std::nullopt, std::nullopt},
      {"4294967296", "4294967296", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = registry(c.pid, c.user);
    EXPECT_EQ(registry_active_pid(text), c.want_pid) << c.pid;
    EXPECT_EQ(registry_active_user(text), c.want_user) << c.user;
  }
  EXPECT_EQ(registry_active_pid("\"Registry\" { }"), std::nullopt);
}

TEST(LoginUsers, Rules) {
  auto block = [](std::string_view id, std::string_view inner) {
    return "\t\"" + std::string(id) + "\"\n\t{\n\t\t\"AccountName\"\t\t\"p\"\n" + std::string(inner) + "\t}\n";
  };
  auto users = [](std::string body) { return "\"users\"\n{\n" + body + "}\n"; };
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"most recent wins",
       users(block("76561198000000001", "") + block("76561198000000002", "\t\t\"MostRecent\"\t\t\"1\"\n")),
       "76561198000000002"},
      {"first valid without most recent", users(block("76561198000000001", "") + block("76561198000000002", "")),
       "76561198000000001"},
      {"base and smaller are skipped",
       users(block("76561197960265728", "\"MostRecent\" \"1\"") + block("5", "\"MostRecent\" \"1\"") +
             block("abc", "\"MostRecent\" \"1\"") + block("76561198000000009", "")),
       "76561198000000009"},
      {"plus and zeros become plain decimal", users(block("+076561198000000003", "\"mostrecent\" \"1\"")),
       "76561198000000003"},
      {"value must be exactly 1",
       users(block("76561198000000001", "") + block("76561198000000002", "\"MostRecent\" \"01\"") +
             block("76561198000000004", "\"MostRecent\" \" 1\"") + block("76561198000000005", "\"MostRecent\" \"yes\"")),
       "76561198000000001"},
      {"nothing", users(""), std::nullopt},
      {"empty text", "", std::nullopt},
      {"pair at depth one is read key by key",
       users("\t\"x\"\t\"76561198000000007\"\n" + block("76561198000000008", "")), "76561198000000008"},
  };
  for (const auto& c : cases) EXPECT_EQ(loginusers_account(c.text), c.want) << c.name;
}

TEST(ProcessAlive, OwnPidAndReapedChild) {
  Host h;
  EXPECT_TRUE(process_alive(h, static_cast<uint32_t>(::getpid())));
  EXPECT_FALSE(process_alive(h, reaped_pid()));
}

TEST(SteamRunning, Tests) {
  const std::string own = std::to_string(::getpid());
  const std::string gone = std::to_string(reaped_pid());
  struct Case {
    std::string name;
    std::optional<std::string> registry_pid;
    std::optional<std::string> flatpak_registry_pid;
    std::optional<std::string> steam_pid;
    std::vector<std::pair<std::string, std::string>> procs;
    bool want;
  } cases[] = {
      {"live registry pid, any process", own, {}, {}, {}, true},
      {"registry pid zero", "0", {}, {}, {}, false},
      {"stale registry pid, live steam.pid", gone, {}, own + "\n", {}, true},
      {"steam.pid zero", {}, {}, "0", {}, false},
      {"steam.pid with a letter", {}, {}, own + "x", {}, false},
      {"only the Flatpak registry", {}, own, {}, {}, true},
      {"process table steam", gone, {}, {}, {{"12", "bash\n"}, {"13", "steam\n"}}, true},
      {"process table steamwebhelper", {}, {}, {}, {{"14", "steamwebhelper\n"}}, true},
      {"capital or longer names", {}, {}, {}, {{"15", "Steam\n"}, {"16", "steamx\n"}, {"abc", "steam\n"}}, false},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    Host h;
    h.home = d / "home";
    if (c.registry_pid) put_file(*h.home / ".steam/registry.vdf", registry(*c.registry_pid, "0"));
    if (c.flatpak_registry_pid)
      put_file(*h.home / ".var/app/com.valvesoftware.Steam/.steam/registry.vdf", registry(*c.flatpak_registry_pid, "0"));
    if (c.steam_pid) put_file(*h.home / ".steam/steam.pid", *c.steam_pid);
    h.proc_root = fake_proc(d, c.procs);
    // The live pids above are looked up under the real process table.
    if (c.procs.empty()) h.proc_root = "/proc";
    if (c.name == "registry pid zero" || c.name == "steam.pid zero") h.proc_root = fake_proc(d, {{"0", "x"}});
    EXPECT_EQ(is_steam_running(h), c.want) << c.name;
  }
}

TEST(SteamRunning, NoHomeAndNoProcessTable) {
  ScratchDir d;
  Host h;
  h.home = std::nullopt;
  h.proc_root = fake_proc(d, {{"99", "steam"}});
  EXPECT_TRUE(is_steam_running(h));
  h.proc_root = d / "no-proc";
  EXPECT_FALSE(is_steam_running(h));
}

TEST(SteamAccount, RegistryThenLoginUsersByRoot) {
  ScratchDir d;
  auto plan = testing::standard_fake_steam();
  plan.registry_pid = 1;
  plan.active_user = 0;
  auto steam = testing::build_fake_steam(d.path(), plan);
  Host h;
  h.home = steam.home;
  EXPECT_EQ(steam_account_id(h), "76561198000000002");  // ActiveUser 0: the login users answer

  put_file(steam.home / ".steam/registry.vdf", registry("1", "39924294"));
  EXPECT_EQ(steam_account_id(h), "76561198000190022");

  // Two roots: the first that yields an account answers.
  fs::remove(steam.home / ".steam/registry.vdf");
  fs::path flat = steam.home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  fs::create_directories(flat / "steamapps");
  put_file(flat / "config/loginusers.vdf", "\"users\" { \"76561198000000099\" { \"MostRecent\" \"1\" } }");
  EXPECT_EQ(steam_account_id(h), "76561198000000002");
  fs::remove(steam.root / "config/loginusers.vdf");
  EXPECT_EQ(steam_account_id(h), "76561198000000099");
  h.home = std::nullopt;
  EXPECT_EQ(steam_account_id(h), std::nullopt);
}

}  // namespace
}  // namespace orvex::arma
