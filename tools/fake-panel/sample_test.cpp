// The sample panel program read through the launcher's own community client.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "api/getting_started.h"
#include "api/join_target.h"
#include "api/servers.h"
#include "api/sessions.h"
#include "support/sample_community.h"

extern char** environ;

namespace orvex {
namespace {

std::string g_program;

// The program on a port of its own; ends it when the test does.
class PanelProgram {
 public:
  explicit PanelProgram(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    args.insert(args.begin(), g_program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, g_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("couldn't start " + g_program);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, out)) {
      fclose(out);
      throw std::runtime_error("the panel printed no address");
    }
    fclose(out);
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~PanelProgram() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

TEST(SamplePanel, ServersSessionsAndChecklistReadByTheLauncher) {
  PanelProgram panel({});
  auto api = api_client_for_address(panel.address(), "test-token");
  ASSERT_TRUE(api) << api.error().full_text();

  auto servers = get_servers(*api);
  ASSERT_TRUE(servers) << servers.error().full_text();
  EXPECT_EQ(servers->community, testing::kSampleCommunityName);
  bool password = false, battleye = false, dlcs = false, teamspeak = false;
  for (const Server& s : servers->servers) {
    password = password || (s.has_password && s.password && !s.password->empty());
    battleye = battleye || s.battleye;
    dlcs = dlcs || !s.creator_dlcs.empty();
    teamspeak = teamspeak || s.teamspeak.has_value();
  }
  EXPECT_TRUE(password && battleye && dlcs && teamspeak);

  auto sessions = get_sessions(*api);
  ASSERT_TRUE(sessions) << sessions.error().full_text();
  ASSERT_FALSE(sessions->sessions.empty());
  EXPECT_FALSE(sessions->timezone.empty());
  JoinLink link{std::string(testing::kSampleSessionRemoteId), std::nullopt, std::nullopt};
  auto target = match_join_link_server(link, sessions->sessions, servers->servers);
  EXPECT_EQ(target, testing::kSampleSessionServerId);

  // Every mission listed as installed is served as listed, so the launcher can fetch it ahead.
  size_t installed = 0;
  for (const Session& s : sessions->sessions) {
    for (const SessionMission& m : s.missions) {
      if (m.installed != true) continue;
      ++installed;
      auto reply = get_session_mission(*api, s.id, m.filename.value_or(""));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status(), 200) << *m.filename;
      auto bytes = reply->read_all(8 << 20);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), m.size.value_or(0)) << *m.filename;
      EXPECT_EQ(sha256_hex(*bytes), m.sha256.value_or("")) << *m.filename;
    }
  }
  EXPECT_GE(installed, 2u);

  auto checklist = fetch_getting_started(*api, std::nullopt);
  ASSERT_TRUE(checklist) << checklist.error().full_text();
  EXPECT_TRUE(checklist->checklist);
  EXPECT_EQ(checklist->training_server_id, 2);
  EXPECT_TRUE(fetch_getting_started(*api, ChecklistChecks{.arma = true}));

  // Every file of a mod is what its manifest says, also read from an offset on.
  const ServerMod& mod = servers->servers.at(0).mods.at(0);
  auto manifest_reply = send_request(*api, endpoints::mod_manifest,
                                     {"/mods/" + std::to_string(mod.id) + "/manifest", std::nullopt, 0});
  ASSERT_TRUE(manifest_reply);
  auto manifest = nlohmann::json::parse(*manifest_reply->read_all());
  for (const auto& f : manifest["files"]) {
    auto reply = get_mod_file(*api, mod.id, f["path"].get<std::string>(), 0);
    ASSERT_TRUE(reply);
    auto bytes = reply->read_all();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), f["size"].get<uint64_t>());
    EXPECT_EQ(sha256_hex(*bytes), f["sha256"].get<std::string>()) << f["path"];
    auto rest = get_mod_file(*api, mod.id, f["path"].get<std::string>(), 100);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->status(), 206);
    EXPECT_EQ(*rest->read_all(), bytes->substr(100));
  }
}

TEST(SamplePanel, Scenarios) {
  {
    PanelProgram panel({"--scenario", "no-sessions"});
    auto api = api_client_for_address(panel.address(), "test-token");
    auto sessions = get_sessions(*api);
    ASSERT_TRUE(sessions) << sessions.error().full_text();
    EXPECT_TRUE(sessions->sessions.empty());
  }
  {
    PanelProgram panel({"--scenario", "staff-asks"});
    auto servers = get_servers(*api_client_for_address(panel.address(), "test-token"));
    ASSERT_TRUE(servers) << servers.error().full_text();
    EXPECT_TRUE(servers->logs_request.value);
    EXPECT_TRUE(servers->update_request.value);
  }
  {
    // The launcher's reader keeps the markup name exactly as the community wrote it.
    PanelProgram panel({"--scenario", "markup"});
    auto servers = get_servers(*api_client_for_address(panel.address(), "test-token"));
    ASSERT_TRUE(servers) << servers.error().full_text();
    ASSERT_EQ(servers->servers.size(), 7u);
    EXPECT_EQ(servers->servers.back().name, testing::kMarkupServerName);
  }
  {
    PanelProgram panel({"--scenario", "empty"});
    auto servers = get_servers(*api_client_for_address(panel.address(), "test-token"));
    ASSERT_TRUE(servers) << servers.error().full_text();
    EXPECT_TRUE(servers->servers.empty());
  }
}

TEST(GeneratedFiles, SameBytesFromAnyOffset) {
  std::string whole(1000, '\0');
  testing::generated_bytes("@m/addons/a.pbo", 0, whole.data(), whole.size());
  for (uint64_t offset : {1u, 7u, 8u, 9u, 333u}) {
    std::string part(1000 - offset, '\0');
    testing::generated_bytes("@m/addons/a.pbo", offset, part.data(), part.size());
    EXPECT_EQ(part, whole.substr(offset)) << offset;
  }
  std::string other(1000, '\0');
  testing::generated_bytes("@m/addons/b.pbo", 0, other.data(), other.size());
  EXPECT_NE(other, whole);
  EXPECT_EQ(testing::generated_sha256("@m/addons/a.pbo", 1000), sha256_hex(whole));
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-OF-orvex-fake-panel\n", argv[0]);
    return 2;
  }
  orvex::g_program = argv[1];
  return RUN_ALL_TESTS();
}
